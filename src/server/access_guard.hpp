#pragma once
// Who may talk to the loopback server. A request needs a "host" naming the server itself
// ("127.0.0.1" or "localhost" with the bound port: no DNS rebinding), and an "origin", when it
// has one, of the main window ("nuvex://localhost"), of the server itself, or of the extra
// origins of the settings. Clients outside a browser (the engine's downloads, command-line
// clients) send no origin and pass.
//
// The server's own routes also heed what a browser tells of where a request comes from: one
// that a page of another site made (an image, a script, a form sent by navigation: "sec-fetch-site"
// "cross-site" or "same-site") reaches them only with an allowed origin. The proxied paths do
// not: the main window's own images and media come from them without an origin.

#include <cstdint>
#include <string>
#include <vector>

#include "server/request.hpp"

namespace nuvex::server {

inline constexpr const char* MAIN_WINDOW_ORIGIN = "nuvex://localhost";

class AccessGuard {
 public:
  enum class Reach { own_route, proxied };

  AccessGuard(std::uint16_t port, std::vector<std::string> extra_origins);
  bool allows(const RequestHead& head, Reach reach) const;

 private:
  bool allowed_origin(const RequestHead& head) const;

  std::vector<std::string> hosts_;    // lower case
  std::vector<std::string> origins_;  // lower case
};

}  // namespace nuvex::server
