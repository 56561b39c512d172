// The watch that cancels an upstream request once its loopback client has gone.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <future>

#include "proxy_rig.hpp"
#include "server/proxy/client_watch.hpp"

namespace nuvex::server::proxy {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using tests::proxy::eventually;

// A connected pair on loopback: `served` is the server's end, `client` the loopback client.
struct SocketPair {
  explicit SocketPair(asio::io_context& io) : served(io), client(io) {
    tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(served);
  }
  tcp::socket served;
  tcp::socket client;
};

// Runs `f` on the io_context's thread and waits for it.
template <class F>
void on_runtime(asio::io_context& io, F f) {
  std::promise<void> done;
  asio::post(io, [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

class ClientWatchTest : public testing::Test {
 protected:
  tests::proxy::Runtime runtime;
  SocketPair sockets{runtime.io()};
  std::shared_ptr<platform::http::CancelHandle> upstream = std::make_shared<platform::http::CancelHandle>();
  ClientWatch watch;
};

TEST_F(ClientWatchTest, CancelsTheUpstreamWhenTheClientCloses) {
  on_runtime(runtime.io(), [&] { watch = ClientWatch::start(sockets.served, upstream); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(upstream->cancelled());
  sockets.client.close();
  EXPECT_TRUE(eventually([&] { return upstream->cancelled(); }));
  on_runtime(runtime.io(), [&] { watch = {}; });
}

TEST_F(ClientWatchTest, AClientSendingItsNextRequestEarlyIsStillThere) {
  on_runtime(runtime.io(), [&] { watch = ClientWatch::start(sockets.served, upstream); });
  asio::write(sockets.client, asio::buffer(std::string_view("GET /next HTTP/1.1\r\n")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(upstream->cancelled());
  on_runtime(runtime.io(), [&] { watch = {}; });
}

TEST_F(ClientWatchTest, AStoppedWatchLeavesTheUpstreamAlone) {
  on_runtime(runtime.io(), [&] {
    watch = ClientWatch::start(sockets.served, upstream);
    watch = {};
  });
  sockets.client.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(upstream->cancelled());
}

}  // namespace
}  // namespace nuvex::server::proxy
