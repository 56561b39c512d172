#pragma once
// Who may talk to the loopback server. A request needs a "host" naming the server itself
// ("127.0.0.1" or "localhost" with the bound port: no DNS rebinding), and an "origin", when it
// has one, of the main window ("nuvex://localhost"), of the server itself, or of the extra
// origins of the settings. Requests without an origin (the engine's downloads, command-line
// clients, images and media elements) pass.

#include <cstdint>
#include <string>
#include <vector>

#include "server/request.hpp"

namespace nuvex::server {

inline constexpr const char* MAIN_WINDOW_ORIGIN = "nuvex://localhost";

class AccessGuard {
 public:
  AccessGuard(std::uint16_t port, std::vector<std::string> extra_origins);
  bool allows(const RequestHead& head) const;

 private:
  std::vector<std::string> hosts_;    // lower case
  std::vector<std::string> origins_;  // lower case
};

}  // namespace nuvex::server
