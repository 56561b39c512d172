#pragma once
// The setup hook: runs once on the main thread when the window "main" exists.

#include <string>

#include "application_context.hpp"
#include "main/background_tasks.hpp"
#include "platform/webview/application.hpp"
#include "state/app_state.hpp"

namespace nuvex::shell {

// What the setup hook needs beyond the application; made by start-up, never freed.
struct ShellContext {
  state::AppState& state;
  std::string executable;  // the program's own path, for start at login
  FrameworkRuntime framework_runtime;
  config::UpdaterConfig updater;  // the update task's endpoints and key
};

// The hidden companion windows "toast" and "mini", loading `path` from the loopback server.
platform::WindowConfig companion_window_config(const std::string& label, const std::string& path,
                                               bool focused);

// Creates "toast" and "mini" unless they exist; "mini" shares the web process of "toast". Called
// once the main page has loaded (or at setup without a window "main"), so that their start does
// not slow the main window's; failures are logged, the player runs without them.
void create_companion_windows(platform::WindowOps& ops);

platform::Outcome<platform::Done> setup_app(platform::Application& app, ShellContext& context);

}  // namespace nuvex::shell
