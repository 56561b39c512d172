// The server holds a thousand idle connections while it goes on answering on others.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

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

unsigned get_page(boost::asio::ip::tcp::socket& socket, std::uint16_t port) {
  boost::asio::write(socket, boost::asio::buffer(raw_request(port, "GET", "/page")));
  boost::beast::flat_buffer buffer;
  boost::beast::http::response<boost::beast::http::string_body> reply;
  boost::system::error_code ec;
  boost::beast::http::read(socket, buffer, reply, ec);
  return ec ? 0 : reply.result_int();
}

TEST_F(ServerFixture, HoldsAThousandIdleConnections) {
  // Both ends of every connection live in this process.
  if (!raise_open_file_limit(2 * IDLE + 256)) GTEST_SKIP() << "open-file limit cannot be raised";
  start(test_routes());

  boost::asio::io_context client_io;
  std::vector<boost::asio::ip::tcp::socket> idle;
  idle.reserve(IDLE);
  const boost::asio::ip::tcp::endpoint server{boost::asio::ip::make_address_v4("127.0.0.1"), port_};
  for (int i = 0; i < IDLE; ++i) {
    auto& socket = idle.emplace_back(client_io);
    socket.connect(server);
    timeval wait{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Every other one has served a request and now waits as a kept-alive connection.
    if (i % 2 == 0) {
      ASSERT_EQ(get_page(socket, port_), 200u) << "connection " << i;
    }
  }
  for (int i = 0; i < 50; ++i) {
    auto reply = round_trip(port_, raw_request(port_, "GET", "/page"));
    ASSERT_TRUE(reply) << "request " << i;
    EXPECT_EQ(reply->status, 200u);
  }
  // The idle ones are still served when they speak again.
  for (int i = 0; i < IDLE; i += 37) {
    EXPECT_EQ(get_page(idle[i], port_), 200u) << "connection " << i;
  }
}

}  // namespace
}  // namespace nuvex::test
