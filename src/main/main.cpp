#include <cstdio>

int main() {
  std::puts("Nuvex Music 0.7.0");
  return 0;
}
