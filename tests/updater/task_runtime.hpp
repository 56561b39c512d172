#pragma once
// The update task's own runtime in a test: one I/O context on a thread of its own.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

namespace nuvex::test {

class TaskRuntime {
 public:
  TaskRuntime() : thread_([this] { io_.run(); }) {}
  ~TaskRuntime() { stop(); }
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Runs `task` on the runtime and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
    return done.get();
  }

  // Stops whatever still runs there (a task that never ends) and joins the thread.
  void stop() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::thread thread_;
};

}  // namespace nuvex::test
