#pragma once
// The loopback server's routes: exact paths (the query string never counts), each taking every
// method, only GET and HEAD, or acting on POST alone, with the most body bytes it reads, and one
// fallback for every other path. Filled before the server starts and read-only afterwards; each
// route group registers itself from its own file.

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
// The reply of an acting route to a method other than POST; it changes nothing.
using IdleReply = std::function<Reply(boost::beast::http::verb)>;

enum class Methods {
  any,       // the handler gets every method and decides
  get_head,  // GET and HEAD only; the server answers anything else with 405 and "allow"
  // The handler changes something, so it gets POST alone: a page elsewhere can make a browser
  // send a GET or HEAD without asking (an image, a script, a form), never an unannounced POST
  // from a foreign origin. Every other method gets the route's idle reply, body unread.
  post_acts,
};

struct Route {
  Methods methods = Methods::any;
  std::size_t body_limit = 0;  // 0: the route reads no body
  Handler handler;
  IdleReply idle;        // post_acts only
  bool proxied = false;  // the fallback
};

class RouteTable {
 public:
  // Registering a path twice replaces the first registration.
  void add(std::string path, Methods methods, std::size_t body_limit, Handler handler);
  // A route that acts on POST only (`Methods::post_acts`).
  void add_acting(std::string path, std::size_t body_limit, Handler on_post, IdleReply idle);
  void set_fallback(std::size_t body_limit, Handler handler);

  // The route for a request target's path, or the fallback.
  const Route& find(std::string_view target) const;
  bool has(std::string_view path) const { return routes_.count(std::string(path)) != 0; }

 private:
  std::map<std::string, Route, std::less<>> routes_;
  Route fallback_;
};

}  // namespace nuvex::server
