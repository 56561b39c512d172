#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/api/control_mailbox.hpp"
#include "server/api/long_poll.hpp"

namespace nuvex::server::api {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

struct Mailbox {
  state::CommandQueue queue;
  state::CommandNotify notify;
  void push(Json command) { queue.push(std::move(command), notify); }
};

// A loopback listener whose every connection runs one long poll and gets back its result as one
// line of JSON (nothing at all when the poll saw its client leave).
class PollServer {
 public:
  PollServer(Mailbox& mailbox, Clock::duration budget) : mailbox_(mailbox), budget_(budget) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    runner_ = std::thread([this] { io_.run(); });
  }
  ~PollServer() {
    io_.stop();
    runner_.join();
  }
  tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  int abandoned() const { return abandoned_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(co_await acceptor_.async_accept(asio::use_awaitable));
      asio::co_spawn(asio::make_strand(io_), serve(socket), asio::detached);
    }
  }
  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    SocketClientConnection client(*socket);
    auto result = co_await long_poll_commands(mailbox_.queue, mailbox_.notify, client, budget_);
    if (!result) {
      ++abandoned_;
      co_return;
    }
    const std::string line = result->dump() + "\n";
    boost::system::error_code ignored;
    co_await asio::async_write(*socket, asio::buffer(line),
                               asio::redirect_error(asio::use_awaitable, ignored));
    socket->shutdown(tcp::socket::shutdown_send, ignored);
  }

  Mailbox& mailbox_;
  Clock::duration budget_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread runner_;
  std::atomic<int> abandoned_{0};
};

// One poll from the test's side: connect, then read the answer when asked.
class Poll {
 public:
  explicit Poll(const tcp::endpoint& server) : started_(Clock::now()) { socket_.connect(server); }
  // The answer and how long after the connect it came.
  std::pair<Json, Clock::duration> answer() {
    std::string text;
    char chunk[4096];
    boost::system::error_code error;
    while (!error) {
      const auto got = socket_.read_some(asio::buffer(chunk), error);
      text.append(chunk, got);
    }
    return {Json::parse(text), Clock::now() - started_};
  }
  void close() { socket_.close(); }

 private:
  asio::io_context io_;
  tcp::socket socket_{io_};
  Clock::time_point started_;
};

// Time for a connection to reach its wait on a loaded machine.
void settle() {
  std::this_thread::sleep_for(300ms);
}

TEST(LongPoll, AnswersAtOnceWithEveryWaitingCommandOldestFirst) {
  Mailbox mailbox;
  mailbox.push({{"action", "next"}});
  mailbox.push(5);
  mailbox.push({{"action", "seek"}, {"value", 83.25}});
  PollServer server(mailbox, 20s);
  Poll poll(server.endpoint());
  const auto [commands, took] = poll.answer();
  EXPECT_EQ(commands, Json::parse(R"([{"action":"next"},5,{"action":"seek","value":83.25}])"));
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(take_commands(mailbox.queue).has_value());
}

TEST(LongPoll, AnswersAnEmptyListWhenTheBudgetIsSpent) {
  Mailbox mailbox;
  PollServer server(mailbox, 1s);
  Poll poll(server.endpoint());
  const auto [commands, took] = poll.answer();
  EXPECT_EQ(commands, Json::array());
  EXPECT_GE(took, 900ms);
}

TEST(LongPoll, ACommandPostedMidWaitIsAnsweredAtOnceAsAListOfOne) {
  Mailbox mailbox;
  PollServer server(mailbox, 30s);
  Poll poll(server.endpoint());
  settle();
  mailbox.push({{"action", "toggle"}});
  const auto [commands, took] = poll.answer();
  EXPECT_EQ(commands, Json::parse(R"([{"action":"toggle"}])"));
  EXPECT_LT(took, 20s);
}

TEST(LongPoll, AnOldPermitWakesTheNextPollWhichThenWaitsOutItsBudget) {
  Mailbox mailbox;
  mailbox.push("first");  // no poll waits: the command waits and a permit is stored
  PollServer server(mailbox, 2s);
  Poll first(server.endpoint());
  EXPECT_EQ(first.answer().first, Json::parse(R"(["first"])"));
  ASSERT_TRUE(mailbox.notify.has_permit());
  Poll second(server.endpoint());
  const auto [commands, took] = second.answer();
  EXPECT_EQ(commands, Json::array());
  EXPECT_GE(took, 1800ms);  // the old permit gave no command, so it waited again
  EXPECT_FALSE(mailbox.notify.has_permit());
}

TEST(LongPoll, OneCommandWakesOneOfTwoWaitingPolls) {
  Mailbox mailbox;
  PollServer server(mailbox, 6s);
  Poll a(server.endpoint());
  Poll b(server.endpoint());
  settle();
  mailbox.push("only");
  const auto [first, first_took] = a.answer();
  const auto [second, second_took] = b.answer();
  // Exactly one of them has the command; the other waited its whole budget for nothing.
  EXPECT_EQ(Json::array({first, second}),
            first.empty() ? Json::parse(R"([[],["only"]])") : Json::parse(R"([["only"],[]])"));
  EXPECT_GE(first.empty() ? first_took : second_took, 5500ms);
}

TEST(LongPoll, AnOrphanedPollLeavesTheCommandToTheLiveOne) {
  Mailbox mailbox;
  PollServer server(mailbox, 30s);
  Poll orphan(server.endpoint());
  settle();  // the orphan waits first, so a plain first-come wake-up would pick it
  Poll live(server.endpoint());
  settle();
  orphan.close();  // the page reloaded
  settle();
  mailbox.push({{"action", "next"}});
  const auto [commands, took] = live.answer();
  EXPECT_EQ(commands, Json::parse(R"([{"action":"next"}])"));
  EXPECT_LT(took, 20s);
  EXPECT_EQ(server.abandoned(), 1);
}

// A client that is there until the test says otherwise; lets the test close it at the worst
// moment: after its poll was woken and before it looked at the queue.
class ScriptedClient final : public ClientConnection {
 public:
  explicit ScriptedClient(asio::io_context& io) : gone_(io, Clock::time_point::max()) {}
  bool closed() override { return closed_; }
  asio::awaitable<void> until_closed() override {
    co_await gone_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  void close_quietly() { closed_ = true; }  // noticed only at the next check

 private:
  asio::steady_timer gone_;
  bool closed_ = false;
};

TEST(LongPoll, AWakeUpReceivedByAPollWhoseClientLeftGoesToTheNextPoll) {
  asio::io_context io;  // run by this thread only, so the steps below interleave as written
  Mailbox mailbox;
  ScriptedClient first_client(io);
  ScriptedClient second_client(io);
  std::optional<std::optional<Json>> first_result;
  std::optional<std::optional<Json>> second_result;
  auto poll = [&](ScriptedClient& client, auto& out) -> asio::awaitable<void> {
    out = co_await long_poll_commands(mailbox.queue, mailbox.notify, client, 60s);
  };
  asio::co_spawn(io, poll(first_client, first_result), asio::detached);
  io.poll();
  asio::co_spawn(io, poll(second_client, second_result), asio::detached);
  io.poll();
  ASSERT_FALSE(first_result || second_result);

  mailbox.push("play");  // wakes the first poll, which has not run yet
  first_client.close_quietly();
  for (int i = 0; i < 100 && !second_result; ++i) io.run_one_for(100ms);

  ASSERT_TRUE(first_result.has_value());
  EXPECT_FALSE(first_result->has_value());  // it took nothing
  ASSERT_TRUE(second_result.has_value());
  EXPECT_EQ(*second_result, Json::parse(R"(["play"])"));
}

TEST(CommandQueue, KeepsTheFirst64AndDropsTheRest) {
  Mailbox mailbox;
  for (int i = 0; i < 65; ++i) mailbox.push(i);
  const auto taken = take_commands(mailbox.queue);
  ASSERT_TRUE(taken.has_value());
  ASSERT_EQ(taken->size(), 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ((*taken)[i], i);
  EXPECT_TRUE(mailbox.notify.has_permit());  // the dropped one still woke
  mailbox.push("after");
  EXPECT_EQ(take_commands(mailbox.queue), Json::parse(R"(["after"])"));
}

}  // namespace
}  // namespace nuvex::server::api
