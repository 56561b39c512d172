/*
 * Runs one io_context per thread and hands out their executors, which must not be used after the
 * pool is gone.
 */
#include "server/worker_pool.hpp"

namespace nuvex::server {

WorkerPool::WorkerPool(unsigned threads) {
  // Zero threads still gives one worker.
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    auto worker = std::make_unique<Worker>();
    worker->thread = std::thread([io = &worker->io] { io->run(); });
    workers_.push_back(std::move(worker));
  }
}

WorkerPool::~WorkerPool() {
  for (auto& w : workers_) {
    w->work.reset();
    // Every context is stopped before the first join, so the threads wind down together.
    w->io.stop();
  }
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

std::vector<boost::asio::any_io_executor> WorkerPool::executors() const {
  std::vector<boost::asio::any_io_executor> all;
  for (const auto& w : workers_) all.push_back(w->io.get_executor());
  return all;
}

}  // namespace nuvex::server
