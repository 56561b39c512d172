#pragma once
// The I/O thread behind the blocking forms: one io_context run by one thread it owns, so
// everything it runs is serialised. Its owners are the client and the blocking responses that
// share it; the last of them to go stops the thread and joins it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <optional>
#include <thread>

namespace nuvex::platform::http::detail {

class BlockingRunner {
 public:
  BlockingRunner() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  // Never runs on the I/O thread itself: that thread only runs what `run()` hands it, and the
  // caller of `run()` holds its reference until the work is done.
  ~BlockingRunner() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  BlockingRunner(const BlockingRunner&) = delete;
  BlockingRunner& operator=(const BlockingRunner&) = delete;

  // Runs the coroutine on the I/O thread and waits for its value.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    // The future needs a default-constructible value.
    auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
      co_return co_await std::move(inner);
    };
    return std::move(*boost::asio::co_spawn(io_, wrapped(std::move(work)), boost::asio::use_future).get());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace nuvex::platform::http::detail
