#include "main/setup.hpp"

#include <thread>

#include "application_context.hpp"
#include "main/media_events.hpp"
#include "main/shell_events.hpp"
#include "platform/autostart/autostart.hpp"
#include "platform/media_controls/mpris.hpp"
#include "state/constants.hpp"
#include "state/debug_log.hpp"
#include "state/slots.hpp"

namespace nuvex::shell {

platform::WindowConfig companion_window_config(const std::string& label, const std::string& path,
                                               bool focused) {
  platform::WindowConfig window;
  window.label = label;
  window.url = "http://127.0.0.1:" + std::to_string(state::CONTROL_PORT) + path;
  window.title = config::kProductName;
  window.decorations = false;
  window.resizable = false;
  window.visible = false;
  window.transparent = true;
  window.always_on_top = true;
  window.skip_taskbar = true;
  window.focused = focused;
  return window;
}

void create_companion_windows(platform::WindowOps& ops) {
  // The song pop-up; without it the player still runs.
  if (!ops.has_window(state::TOAST_WINDOW)) {
    auto toast = companion_window_config(std::string(state::TOAST_WINDOW), "/toast", false);
    toast.inner_size = {380, 96};
    // Mapped without a round through the window manager, which reparenting it took several
    // milliseconds each time.
    toast.popup = true;
    // One web process for every window: the companions' own took about 33 MiB more at idle.
    // Made after the main page has loaded, they cost its start nothing.
    toast.share_process_with = std::string(state::MAIN_WINDOW);
    if (auto made = ops.create_window(toast)) {
      state::debug_log("toast window created");
    } else {
      state::debug_log_string("toast window creation FAILED: " + made.error());
    }
  }

  // The mini player; without it the player still runs, so a failure is silent. Shown, it leaves
  // the focus where it was, so that the main window stays in front.
  if (!ops.has_window(state::MINI_WINDOW)) {
    auto mini = companion_window_config(std::string(state::MINI_WINDOW), "/mini", false);
    mini.inner_size = {420, 128};
    mini.share_process_with = std::string(state::TOAST_WINDOW);
    ops.create_window(mini);
  }
}

platform::Outcome<platform::Done> setup_app(platform::Application& app, ShellContext& context) {
  auto handle = app.handle();
  auto& ops = app.ops();
  // Other threads reach the application through this handle.
  state::app_handle_slot().set(handle);

  // The companions come once the main page has loaded (see on_window_event).
  if (!ops.has_window(state::MAIN_WINDOW)) create_companion_windows(ops);

  // The pop-up watchdog hides the pop-up again; started whether or not the pop-up window exists.
  std::thread(toast_auto_hide_watchdog, handle).detach();

  // Start at login, written again at every start so that a moved program stays registered; the
  // result does not matter.
  platform::enable_autostart({config::kIdentifier, config::kProductName, context.executable, {}});

  // The system media controls, only with the window "main" to show the player in.
  if (ops.has_window(state::MAIN_WINDOW)) {
    if (auto controls = platform::create_mpris_controls({})) {
      auto& shared_state = context.state;
      (*controls)->set_event_callback([&shared_state](const platform::MediaEvent& event) {
        on_media_control_event(shared_state, event);
      });
      state::media_controls_slot().set(controls.value());
    }
  }

  // The tray; only a real failure to build it is fatal (no tray host just shows nothing).
  platform::TrayConfig tray;
  tray.id = "main";
  tray.tooltip = config::kProductName;
  tray.icon = app.default_icon();
  tray.menu = {{"show", "Show Nuvex Music"}, {"quit", "Quit"}};
  tray.menu_on_left_click = false;
  tray.on_menu = [handle](const std::string& id) { on_tray_menu_event(*handle, id); };
  tray.on_icon = [handle](const platform::TrayIconEvent& event) { on_tray_icon_event(*handle, event); };
  if (auto made = app.create_tray(std::move(tray)); !made) return made;

  // The update trigger other threads use to ask for a check, and the update task on the framework's
  // own runtime.
  auto trigger = state::make_update_check_trigger();
  state::update_check_slot().set(trigger.sender);
  spawn_update_task(context.framework_runtime, handle, std::move(trigger.receiver), context.updater);
  return platform::done();
}

}  // namespace nuvex::shell
