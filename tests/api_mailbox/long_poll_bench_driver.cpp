// Drives bench/long_poll: POLLS long polls held open on one server while commands are queued one
// at a time and the now-playing state is posted, both 10 times a second. Reports how soon the
// poll that gets a command answers, that every command is answered exactly once and that no other
// poll answers before its budget, the round trip of a plain status request beside it (the peer),
// and the server's resident memory over the run.
//   nuvex-api-bench-driver PORT SERVER_PID SECONDS [POLLS]

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct Results {
  std::map<long, Clock::time_point> sent;  // command number -> when its post went out
  std::map<long, int> answered;            // command number -> how many polls returned it
  std::vector<double> command_ms;          // post sent -> poll reply read
  std::vector<double> status_ms;           // plain status round trips
  long early_empty = 0;                    // [] before the budget
  long expired = 0;                        // [] at the budget
  long failures = 0;
  std::vector<long> rss_kib;
};

class Client {
 public:
  Client(asio::io_context& io, unsigned short port) : stream_(io), port_(port) {}
  asio::awaitable<bool> connect() {
    boost::system::error_code error;
    co_await stream_.async_connect({asio::ip::make_address_v4("127.0.0.1"), port_},
                                   asio::redirect_error(asio::use_awaitable, error));
    co_return !error;
  }
  // One request on the kept connection; the reply body, or none on failure.
  asio::awaitable<std::optional<std::string>> exchange(http::verb verb, const std::string& target,
                                                       std::string body) {
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.keep_alive(true);
    request.body() = std::move(body);
    request.prepare_payload();
    boost::system::error_code error;
    co_await http::async_write(stream_, request, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    http::response<http::string_body> reply;
    co_await http::async_read(stream_, buffer_, reply, asio::redirect_error(asio::use_awaitable, error));
    if (error || reply.result_int() >= 300) co_return std::nullopt;
    co_return reply.body();
  }

 private:
  tcp::socket stream_;
  boost::beast::flat_buffer buffer_;
  unsigned short port_;
};

// Named once: GCC 12 cannot take string literals into a coroutine frame inside a lambda.
const std::string kCommands = "/control/commands";
const std::string kCmd = "/control/cmd";
const std::string kState = "/control/state";
const std::string kStatus = "/player/status";

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

asio::awaitable<void> hold_poll(asio::io_context& io, unsigned short port, Results& r,
                                Clock::time_point end) {
  Client client(io, port);
  if (!co_await client.connect()) {
    ++r.failures;
    co_return;
  }
  while (Clock::now() < end) {
    const auto started = Clock::now();
    auto body = co_await client.exchange(http::verb::post, kCommands, "");
    if (!body) {
      ++r.failures;
      co_return;
    }
    const auto commands = Json::parse(*body);
    if (commands.empty()) {
      ++(Clock::now() - started < 24500ms ? r.early_empty : r.expired);
      continue;
    }
    for (const auto& command : commands) {
      const long number = command.value("n", -1L);
      ++r.answered[number];
      if (auto at = r.sent.find(number); at != r.sent.end()) r.command_ms.push_back(ms_since(at->second));
    }
  }
}

// Waits for the next tenth of a second; false once `end` has come.
asio::awaitable<bool> next_tick(asio::steady_timer& timer, Clock::time_point& next, Clock::time_point end) {
  next += 100ms;
  if (next >= end) co_return false;
  timer.expires_at(next);
  co_await timer.async_wait(asio::use_awaitable);
  co_return true;
}

std::string command_body(long n) {
  return Json{{"action", "next"}, {"n", n}}.dump();
}

std::string state_body(long n) {
  static const Json queue = [] {
    Json songs = Json::array();
    for (int i = 0; i < 50; ++i) songs.push_back({{"id", i}, {"title", "Queued song " + std::to_string(i)}});
    return songs;
  }();
  const Json state = {{"track", {{"id", n / 30}, {"title", "Song"}, {"artist", "Band"}, {"album", "Record"}}},
                      {"playing", true},
                      {"position", n * 0.1},
                      {"duration", 240.0},
                      {"queue", queue},
                      {"notifyPopups", false}};
  return state.dump();
}

struct Outgoing {
  http::verb verb;
  const std::string& target;
  std::string body;
};

// Sends the n-th request of `make` every tenth of a second until `end`, on one kept connection;
// `answered` learns how long each took, or that it failed.
asio::awaitable<void> send_every_tick(asio::io_context& io, unsigned short port, Clock::time_point end,
                                      std::function<Outgoing(long)> make,
                                      std::function<void(std::optional<double>)> answered) {
  Client client(io, port);
  if (!co_await client.connect()) co_return;
  asio::steady_timer timer(io);
  auto next = Clock::now();
  for (long n = 0; co_await next_tick(timer, next, end); ++n) {
    Outgoing request = make(n);
    const auto started = Clock::now();
    const bool ok =
        (co_await client.exchange(request.verb, request.target, std::move(request.body))).has_value();
    answered(ok ? std::optional(ms_since(started)) : std::nullopt);
  }
}

long resident_kib(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

asio::awaitable<void> sample_memory(asio::io_context& io, long pid, Results& r, Clock::time_point end) {
  asio::steady_timer timer(io);
  for (auto next = Clock::now() + 5s; next < end; next += 5s) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    r.rss_kib.push_back(resident_kib(pid));
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT SERVER_PID SECONDS [POLLS]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const long pid = std::atol(argv[2]);
  const int seconds = std::atoi(argv[3]);
  const int polls = argc > 4 ? std::atoi(argv[4]) : 200;
  asio::io_context io;
  Results r;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  for (int i = 0; i < polls; ++i) asio::co_spawn(io, hold_poll(io, port, r, end), asio::detached);
  // The polls settle first; the producers stop a budget before the end, so every command is
  // answered while the polls still wait.
  const auto producers_start = start + 2s, producers_end = end - 26s;
  asio::steady_timer warm_up(io, producers_start);
  warm_up.async_wait([&](const boost::system::error_code&) {
    auto count_failure = [&r](std::optional<double> took) { r.failures += took ? 0 : 1; };
    auto commands = [&r](long n) {
      r.sent[n] = Clock::now();
      return Outgoing{http::verb::post, kCmd, command_body(n)};
    };
    auto states = [](long n) { return Outgoing{http::verb::post, kState, state_body(n)}; };
    auto status = [](long) { return Outgoing{http::verb::get, kStatus, ""}; };
    auto time_status = [&r](std::optional<double> took) {
      if (took) r.status_ms.push_back(*took);
    };
    asio::co_spawn(io, send_every_tick(io, port, producers_end, commands, count_failure), asio::detached);
    asio::co_spawn(io, send_every_tick(io, port, producers_end, states, count_failure), asio::detached);
    asio::co_spawn(io, send_every_tick(io, port, producers_end, status, time_status), asio::detached);
    asio::co_spawn(io, sample_memory(io, pid, r, producers_end), asio::detached);
  });
  io.run_for(std::chrono::seconds(seconds + 30));

  long once = 0, twice = 0, never = 0;
  for (const auto& [number, when] : r.sent) {
    const int count = r.answered.count(number) ? r.answered[number] : 0;
    (count == 1 ? once : count == 0 ? never : twice)++;
  }
  const double p50 = percentile(r.command_ms, 0.5), p99 = percentile(r.command_ms, 0.99);
  const double worst = r.command_ms.empty() ? 0 : *std::max_element(r.command_ms.begin(), r.command_ms.end());
  const double status_p50 = percentile(r.status_ms, 0.5), status_p99 = percentile(r.status_ms, 0.99);
  std::printf("%d polls held; %zu commands and as many state posts at 10/s over %d s\n", polls, r.sent.size(),
              seconds - 28);
  std::printf("command to answer: p50 %.2f ms, p99 %.2f ms, max %.2f ms (goal: max <= 50 ms: %s)\n", p50, p99,
              worst, worst <= 50 ? "met" : "MISSED");
  std::printf(
      "answered exactly once: %ld, never: %ld, more than once: %ld; [] before 25 s: %ld, at 25 s: %ld; "
      "failed requests: %ld\n",
      once, never, twice, r.early_empty, r.expired, r.failures);
  std::printf("peer, a plain status round trip in the same run: p50 %.2f ms, p99 %.2f ms; ratio p99 %.2f\n",
              status_p50, status_p99, status_p99 > 0 ? p99 / status_p99 : 0.0);
  if (!r.rss_kib.empty()) {
    const long first = r.rss_kib.front(), last = r.rss_kib.back();
    const long peak = *std::max_element(r.rss_kib.begin(), r.rss_kib.end());
    std::printf(
        "server memory: %ld KiB after 5 s, %ld KiB at the end, peak %ld KiB, growth %ld KiB (goal: flat)\n",
        first, last, peak, last - first);
  }
  return r.failures == 0 && never == 0 && twice == 0 ? 0 : 1;
}
