/*
 * Starts a server with the api routes for a test and sends it raw requests, turning a missing
 * reply into a test failure. A test calls start_api() first, because request() needs the port of
 * the running server.
 */
#pragma once
// The real loopback server with the api routes, on an ephemeral port, and requests to it.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/api/api_routes.hpp"
#include "server/routes.hpp"
#include "server_core/server_fixture.hpp"

namespace nuvex::test {

class ApiServerFixture : public ServerFixture {
 protected:
  // A test of long polls can pass a shorter budget here. The table is moved into start(), so
  // routes must be added before that.
  void start_api(std::chrono::steady_clock::duration long_poll_budget = server::api::LONG_POLL_BUDGET) {
    server::RouteTable routes;
    server::api::register_api_routes(routes, {}, long_poll_budget);
    routes.set_fallback(server::PROXY_BODY_LIMIT, server::unproxied_fallback);
    start(std::move(routes));
  }

  RawReply request(std::string_view method, std::string_view target, std::string_view body = {},
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    // A reply to HEAD has no body even if its headers give a length, so the reader is told.
    auto reply =
        round_trip(port_, raw_request(port_, method, target, std::move(headers), body), method == "HEAD");
    EXPECT_TRUE(reply.has_value()) << method << " " << target << ": no reply";
    // The empty reply lets the test run on to its own checks after the failure above.
    return reply.value_or(RawReply{});
  }
};

}  // namespace nuvex::test
