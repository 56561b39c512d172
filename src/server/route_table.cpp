/*
 * Maps exact paths to routes and lends out references into its own storage, so a route must not be
 * replaced while a request uses it.
 */
#include "server/route_table.hpp"

namespace nuvex::server {

void RouteTable::add(std::string path, Methods methods, std::size_t body_limit, Handler handler) {
  routes_[std::move(path)] = Route{methods, body_limit, std::move(handler), {}, false};
}

void RouteTable::add_acting(std::string path, std::size_t body_limit, Handler on_post, IdleReply idle) {
  routes_[std::move(path)] =
      Route{Methods::post_acts, body_limit, std::move(on_post), std::move(idle), false};
}

void RouteTable::set_fallback(std::size_t body_limit, Handler handler) {
  // The final true marks the route as proxied, which the session turns into the access guard's
  // reach.
  fallback_ = Route{Methods::any, body_limit, std::move(handler), {}, true};
}

const Route& RouteTable::find(std::string_view target) const {
  auto it = routes_.find(path_of(target));
  return it == routes_.end() ? fallback_ : it->second;
}

}  // namespace nuvex::server
