#pragma once
// Opens once, when the first LAN probe has settled; until then proxied requests wait on it so
// that none is sent before the route is known. Any thread may open it.

#include <boost/asio/awaitable.hpp>

#include "platform/wake/wake_signal.hpp"

namespace nuvex::state {

class LanProbeGate {
 public:
  // Closing the signal ends every wait on it, now and later.
  void open() { signal_.close(); }
  bool is_open() const { return signal_.closed(); }
  boost::asio::awaitable<void> wait() { co_await signal_.wait(); }

 private:
  platform::WakeSignal signal_;
};

}  // namespace nuvex::state
