// The server holds a thousand idle connections while it goes on answering on others.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>

#include "server_fixture.hpp"
#include "test_routes.hpp"

namespace nuvex::test {
namespace {

constexpr int IDLE = 1000;

bool raise_open_file_limit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

unsigned get_page(RawClient& client, std::uint16_t port) {
  client.send(raw_request(port, "GET", "/page"));
  const auto reply = client.receive();
  return reply ? reply->status : 0;
}

TEST_F(ServerFixture, HoldsAThousandIdleConnections) {
  // Both ends of every connection live in this process.
  if (!raise_open_file_limit(2 * IDLE + 256)) GTEST_SKIP() << "open-file limit cannot be raised";
  start(test_routes());

  std::vector<std::unique_ptr<RawClient>> idle;
  idle.reserve(IDLE);
  for (int i = 0; i < IDLE; ++i) {
    auto& client = *idle.emplace_back(std::make_unique<RawClient>(port_, std::chrono::seconds(20)));
    // Every other one has served a request and now waits as a kept-alive connection.
    if (i % 2 == 0) {
      ASSERT_EQ(get_page(client, port_), 200u) << "connection " << i;
    }
  }
  for (int i = 0; i < 50; ++i) {
    auto reply = round_trip(port_, raw_request(port_, "GET", "/page"));
    ASSERT_TRUE(reply) << "request " << i;
    EXPECT_EQ(reply->status, 200u);
  }
  // The idle ones are still served when they speak again.
  for (int i = 0; i < IDLE; i += 37) {
    EXPECT_EQ(get_page(*idle[i], port_), 200u) << "connection " << i;
  }
}

}  // namespace
}  // namespace nuvex::test
