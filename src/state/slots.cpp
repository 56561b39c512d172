/*
 * Each slot is a function-local static, built on first use, so callers need no initialisation
 * order between source files.
 */
#include "state/slots.hpp"

namespace nuvex::state {

AppHandleSlot& app_handle_slot() {
  static AppHandleSlot slot;
  return slot;
}

MediaControlsSlot& media_controls_slot() {
  static MediaControlsSlot slot;
  return slot;
}

UpdateCheckSlot& update_check_slot() {
  static UpdateCheckSlot slot;
  return slot;
}

}  // namespace nuvex::state
