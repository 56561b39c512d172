#pragma once
// A watch on a cancel handle for as long as a scope lasts; none when there is no handle.

#include <functional>
#include <memory>

#include "platform/http/http_client.hpp"

namespace nuvex::platform::http::detail {

class CancelWatch {
 public:
  CancelWatch(std::shared_ptr<CancelHandle> cancel, std::function<void()> on_cancel)
      : cancel_(std::move(cancel)) {
    if (cancel_) token_ = cancel_->watch(std::move(on_cancel));
  }
  ~CancelWatch() {
    if (cancel_) cancel_->forget(token_);
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  std::shared_ptr<CancelHandle> cancel_;
  std::size_t token_ = 0;
};

}  // namespace nuvex::platform::http::detail
