/*
 * Routes window, tray and second-launch callbacks to a few shared actions. The tray's "show", a
 * left click and a second launch all end in show_and_focus_main, while closing the main window
 * without a tray takes the same path as the menu's "quit".
 */
#include "main/shell_events.hpp"

#include "main/setup.hpp"
#include "state/constants.hpp"
#include "state/debug_log.hpp"

namespace nuvex::shell {

void show_and_focus_main(platform::AppHandle& handle) {
  auto show_and_focus = [](platform::WindowOps& ops) {
    // Tested when the job runs, not when it is posted, as the window may be gone by then.
    if (!ops.has_window(state::MAIN_WINDOW)) return;
    ops.show(state::MAIN_WINDOW);
    ops.set_focus(state::MAIN_WINDOW);
  };
  if (handle.on_main_thread()) {
    handle.call([&](platform::WindowOps& ops) {
      show_and_focus(ops);
      return platform::done();
    });
  } else {
    // The lambda captures nothing, so it may run after this call has returned.
    handle.post(show_and_focus);
  }
}

bool on_window_event(platform::AppHandle& handle, platform::WindowOps& ops,
                     const platform::WindowEvent& event, bool tray_shown) {
  if (event.kind == platform::WindowEventKind::page_loaded) {
    if (event.label == state::MAIN_WINDOW) create_companion_windows(ops);
    return false;
  }
  if (event.kind == platform::WindowEventKind::load_failed) {
    state::debug_log_string(event.label + " page load failed: " + event.detail);
    return false;
  }
  if (event.kind == platform::WindowEventKind::web_process_ended) {
    state::debug_log_string(event.label + " web process " + event.detail);
    return false;
  }
  if (event.kind != platform::WindowEventKind::close_requested) return false;
  // With no tray, closing "mini" still hides it; only "main" quits.
  if (event.label == state::MAIN_WINDOW && !tray_shown) {
    on_tray_menu_event(handle, "quit");
  } else {
    ops.hide(event.label);
  }
  // True is returned only for a close request, which has been dealt with above.
  return true;
}

void on_tray_menu_event(platform::AppHandle& handle, const std::string& id) {
  if (id == "show") {
    show_and_focus_main(handle);
  } else if (id == "quit") {
    platform::exit_application(handle, 0);
  }
}

void on_tray_icon_event(platform::AppHandle& handle, const platform::TrayIconEvent& event) {
  // Testing for the release makes one press and release act once, not twice.
  if (event.kind == platform::TrayIconEventKind::click && event.button == platform::MouseButton::left &&
      event.state == platform::MouseButtonState::up) {
    show_and_focus_main(handle);
  }
}

void on_second_instance(platform::AppHandle& handle, const platform::Handover&) {
  show_and_focus_main(handle);
}

}  // namespace nuvex::shell
