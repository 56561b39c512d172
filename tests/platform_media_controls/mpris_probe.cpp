// Creates the MPRIS player once and says whether that worked.
#include <cstdio>

#include "platform/media_controls/mpris.hpp"

int main() {
  auto controls = nuvex::platform::create_mpris_controls({});
  if (!controls) {
    std::printf("error: %s\n", controls.error().c_str());
    return 1;
  }
  std::puts("ok");
  return 0;
}
