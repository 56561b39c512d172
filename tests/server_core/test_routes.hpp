/*
 * Builds the route table that the loopback tests serve: the entries from register_app_routes, then
 * one small handler for each kind of reply, then a fallback. The handlers are coroutines that take
 * the shared state and the request and return a Reply; the ones written here leave the state
 * alone. The plain handlers finish at once, while the slow and streamed ones wait in sleep_for to
 * outlast the idle timeout.
 */
#pragma once
// Routes of each kind the server serves, with handlers that follow the reply conventions, and
// a fallback that says what reached it.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/check_update.hpp"
#include "server/json_body.hpp"
#include "server/route_table.hpp"

namespace nuvex::test {

inline constexpr std::size_t JSON_LIMIT = 65'536;
inline constexpr const char* PAGE = "<!doctype html><p>page</p>";

// The timer runs on the awaiting coroutine's own executor, so the wait suspends that coroutine and
// leaves its thread free for other connections.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

inline server::RouteTable test_routes() {
  using namespace server;
  RouteTable routes;
  register_app_routes(routes);
  // Takes OPTIONS and POST, like the JSON command routes.
  routes.add("/json", Methods::any, JSON_LIMIT,
             [](state::AppState&, IncomingRequest& r) -> boost::asio::awaitable<Reply> {
               // Both verb checks come before the read, so a GET or PUT is refused without its
               // body being read.
               if (r.verb() == boost::beast::http::verb::options) co_return options_reply();
               if (r.verb() != boost::beast::http::verb::post) co_return method_reply();
               auto value = co_await read_json_body(r);
               if (!value) co_return bad_json_reply();
               co_return json_response(200, nlohmann::json{{"got", *value}});
             });
  routes.add("/page", Methods::get_head, 0,
             [](state::AppState&, IncomingRequest&) -> boost::asio::awaitable<Reply> {
               Reply reply;
               reply.set_header("content-type", "text/html; charset=utf-8");
               reply.body = PAGE;
               co_return reply;
             });
  // Reads no body, whatever comes.
  routes.add("/no-body", Methods::any, 0,
             [](state::AppState&, IncomingRequest&) -> boost::asio::awaitable<Reply> {
               co_return json_response(200, nlohmann::json{{"ok", true}});
             });
  // Answers after a wait longer than the test server's idle timeout.
  routes.add("/slow", Methods::any, 0,
             [](state::AppState&, IncomingRequest&) -> boost::asio::awaitable<Reply> {
               co_await sleep_for(std::chrono::milliseconds(2500));
               co_return json_response(200, nlohmann::json::array());
             });
  // A streamed body with quiet gaps longer than the idle timeout.
  routes.add("/stream", Methods::any, 0,
             [](state::AppState&, IncomingRequest&) -> boost::asio::awaitable<Reply> {
               Reply reply;
               reply.set_header("content-type", "text/event-stream");
               // The counter is shared because the stream function is called after this handler
               // has returned its reply, and a non-mutable lambda could not change an int captured
               // by value.
               auto sent = std::make_shared<int>(0);
               reply.stream = [sent]() -> boost::asio::awaitable<std::optional<std::string>> {
                 // The first call returns "data: 0" at once, the next two wait 1.5 s each for
                 // "data: 1" and "data: 2", and later calls return an empty string without
                 // waiting.
                 if (*sent == 3) co_return std::string();
                 if (*sent > 0) co_await sleep_for(std::chrono::milliseconds(1500));
                 co_return "data: " + std::to_string((*sent)++) + "\n\n";
               };
               co_return reply;
             });
  routes.set_fallback(1024, [](state::AppState&, IncomingRequest& r) -> boost::asio::awaitable<Reply> {
    // Status, header and body together show that the fallback ran and what it was given: GET /nope
    // yields the body "GET /nope".
    Reply reply = bare_reply(299);
    reply.set_header("x-fallback", "yes");
    reply.body = std::string(r.method()) + " " + std::string(r.target());
    co_return reply;
  });
  return routes;
}

}  // namespace nuvex::test
