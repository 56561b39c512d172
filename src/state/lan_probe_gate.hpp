#pragma once
// Opens once, when the first LAN probe has settled; until then proxied requests wait on it so
// that none is sent before the route is known. Any thread may open it.

#include <boost/asio/awaitable.hpp>
#include <list>
#include <memory>
#include <mutex>

#include "state/waiter.hpp"

namespace nuvex::state {

class LanProbeGate {
 public:
  void open();
  bool is_open() const;
  boost::asio::awaitable<void> wait();

 private:
  mutable std::mutex mutex_;  // guards `open_` and `waiters_`
  bool open_ = false;
  detail::WaiterQueue waiters_;
};

}  // namespace nuvex::state
