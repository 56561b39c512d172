#pragma once
// A real loopback server on an ephemeral port, run by worker threads (two unless asked), with the shared
// state the program would give it.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "server/control_server.hpp"
#include "server/worker_pool.hpp"
#include "state/app_state.hpp"
#include "support/raw_client.hpp"

namespace nuvex::test {

inline std::unique_ptr<state::AppState> make_test_state(player::PlayerChannel& channel) {
  auto cloud = platform::http::Client::create({});
  return std::make_unique<state::AppState>(state::LanClients{}, cloud.value(),
                                           std::make_shared<player::PlayerStatusRecord>(), channel.sender);
}

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture() : channel_(player::make_player_channel()), app_(make_test_state(channel_)) {}

  ~ServerFixture() override {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Starts the server, run by `threads` threads, and waits until it listens.
  void start(server::RouteTable routes, server::ServerOptions options = {}, int threads = 2) {
    options.listen = {boost::asio::ip::make_address_v4("127.0.0.1"), 0};
    std::promise<std::uint16_t> bound;
    auto told = bound.get_future();
    options.on_listening = [&bound](const boost::asio::ip::tcp::endpoint& e) { bound.set_value(e.port()); };
    boost::asio::co_spawn(io_, server::run_control_server(*app_, std::move(routes), std::move(options)),
                          [this](const std::exception_ptr&) { server_ended_ = true; });
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    ASSERT_EQ(told.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    port_ = told.get();
  }

  // Connection contexts a test spreads connections over; declared before `io_` so that they
  // outlive the accept still pending on it, which holds a socket of theirs.
  std::unique_ptr<server::WorkerPool> workers_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  player::PlayerChannel channel_;
  std::unique_ptr<state::AppState> app_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
  std::atomic<bool> server_ended_{false};
};

}  // namespace nuvex::test
