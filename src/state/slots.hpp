#pragma once
// The process-wide once-set slots, filled by the setup hook. Each reads as empty until set, and
// the first setting wins.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "state/once_cell.hpp"
#include "state/update_check_trigger.hpp"

namespace nuvex::platform {
class AppHandle;
class MediaControls;
}  // namespace nuvex::platform

namespace nuvex::state {

using AppHandleSlot = OnceCell<std::shared_ptr<platform::AppHandle>>;
using UpdateCheckSlot = OnceCell<UpdateCheckSender>;

// The attached media controls; calls through them hold `mutex_`.
class MediaControlsSlot {
 public:
  std::optional<std::shared_ptr<platform::MediaControls>> set(
      std::shared_ptr<platform::MediaControls> controls) {
    return cell_.set(std::move(controls));
  }
  // Runs `use` with the controls under the slot's mutex; false while the slot is empty.
  template <class Use>
  bool with_controls(Use&& use) {
    const auto* controls = cell_.get();
    if (controls == nullptr || !*controls) return false;
    std::lock_guard lock(mutex_);
    std::forward<Use>(use)(**controls);
    return true;
  }

 private:
  OnceCell<std::shared_ptr<platform::MediaControls>> cell_;
  std::mutex mutex_;
};

AppHandleSlot& app_handle_slot();
MediaControlsSlot& media_controls_slot();
UpdateCheckSlot& update_check_slot();

}  // namespace nuvex::state
