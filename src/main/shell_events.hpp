#pragma once
// The callbacks the framework and its plug-ins call: window events, the tray, a second launch.

#include <string>

#include "platform/single_instance/single_instance.hpp"
#include "platform/webview/app_handle.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/tray.hpp"

namespace nuvex::shell {

// Shows the window "main" and gives it the focus; results ignored. Any thread: posted to the
// main thread (run at once there).
void show_and_focus_main(platform::AppHandle& handle);

// A close request hides the window instead, for every window; while no tray is shown there is
// no way back to a hidden "main", so closing it quits as the tray's "Quit" does. The main page's
// load brings the companion windows, if they are not there yet.
bool on_window_event(platform::AppHandle& handle, platform::WindowOps& ops,
                     const platform::WindowEvent& event, bool tray_shown);

// "show": show and focus "main"; "quit": exit with 0 (or end the process with 0 when the
// request cannot be delivered); anything else: nothing.
void on_tray_menu_event(platform::AppHandle& handle, const std::string& id);

// Only a left click, at the release of the button, shows and focuses "main".
void on_tray_icon_event(platform::AppHandle& handle, const platform::TrayIconEvent& event);

// A second launch: its arguments and folder are ignored; "main" is shown and focused.
void on_second_instance(platform::AppHandle& handle, const platform::Handover& handover);

}  // namespace nuvex::shell
