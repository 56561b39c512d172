#pragma once
// The loopback server's routes: exact paths (the query string never counts), each either taking
// every method or only GET and HEAD, with the most body bytes it reads, and one fallback for
// every other path. Filled before the server starts and read-only afterwards; each route group
// registers itself from its own file.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server/reply.hpp"
#include "server/request.hpp"
#include "state/app_state.hpp"

namespace nuvex::server {

using Handler = std::function<boost::asio::awaitable<Reply>(state::AppState&, IncomingRequest&)>;

enum class Methods {
  any,       // the handler gets every method and decides
  get_head,  // GET and HEAD only; the server answers anything else with 405 and "allow"
};

struct Route {
  Methods methods = Methods::any;
  std::size_t body_limit = 0;  // 0: the route reads no body
  Handler handler;
};

class RouteTable {
 public:
  // Registering a path twice replaces the first registration.
  void add(std::string path, Methods methods, std::size_t body_limit, Handler handler);
  void set_fallback(std::size_t body_limit, Handler handler);

  // The route for a request target's path, or the fallback.
  const Route& find(std::string_view target) const;
  bool has(std::string_view path) const { return routes_.count(std::string(path)) != 0; }

 private:
  std::map<std::string, Route, std::less<>> routes_;
  Route fallback_;
};

}  // namespace nuvex::server
