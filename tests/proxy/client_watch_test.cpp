// The watch that cancels an upstream request once its loopback client has gone.
#include <gtest/gtest.h>

#include <poll.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>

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

// One thread, so that a round trip through it comes after every socket event it had already seen.
class OneThread {
 public:
  OneThread() : thread_([this] { io_.run(); }) {}
  ~OneThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
};

class ClientWatchTest : public testing::Test {
 protected:
  // Waits until bytes or a close from the client have reached the served socket, then until the
  // watch's thread has handled what the socket reported.
  void until_the_watch_has_seen_the_client() {
    pollfd served{sockets.served.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&served, 1, 20'000), 1);
    for (int i = 0; i < 3; ++i) on_runtime(runtime.io(), [] {});
  }
  // Waits until the watching coroutine has ended: it holds the handle until then.
  bool until_the_watch_has_ended() {
    return eventually([&] { return upstream.use_count() == 1; });
  }

  OneThread runtime;
  SocketPair sockets{runtime.io()};
  std::shared_ptr<platform::http::CancelHandle> upstream = std::make_shared<platform::http::CancelHandle>();
  ClientWatch watch;
};

TEST_F(ClientWatchTest, CancelsTheUpstreamWhenTheClientCloses) {
  on_runtime(runtime.io(), [&] { watch = ClientWatch::start(sockets.served, upstream); });
  on_runtime(runtime.io(), [] {});  // the watch is waiting on the socket
  EXPECT_FALSE(upstream->cancelled());
  sockets.client.close();
  EXPECT_TRUE(eventually([&] { return upstream->cancelled(); }));
  on_runtime(runtime.io(), [&] { watch = {}; });
}

TEST_F(ClientWatchTest, AClientSendingItsNextRequestEarlyIsStillThere) {
  on_runtime(runtime.io(), [&] { watch = ClientWatch::start(sockets.served, upstream); });
  asio::write(sockets.client, asio::buffer(std::string_view("GET /next HTTP/1.1\r\n")));
  until_the_watch_has_seen_the_client();
  EXPECT_FALSE(upstream->cancelled());
  on_runtime(runtime.io(), [&] { watch = {}; });
  EXPECT_TRUE(until_the_watch_has_ended());
  EXPECT_FALSE(upstream->cancelled());
}

TEST_F(ClientWatchTest, AStoppedWatchLeavesTheUpstreamAlone) {
  on_runtime(runtime.io(), [&] {
    watch = ClientWatch::start(sockets.served, upstream);
    watch = {};
  });
  sockets.client.close();
  until_the_watch_has_seen_the_client();
  EXPECT_TRUE(until_the_watch_has_ended());
  EXPECT_FALSE(upstream->cancelled());
}

}  // namespace
}  // namespace nuvex::server::proxy
