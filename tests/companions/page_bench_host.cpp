// A small host for bench/companions: one hidden window built like the program's companion
// windows, loading URL, until SIGTERM or SIGINT. Its web process is what the benchmark measures.
//   nuvex-companion-bench-host URL

#include <glib-unix.h>

#include <csignal>
#include <iostream>

#include "main/setup.hpp"
#include "platform/webview/application.hpp"

namespace {

gboolean on_stop_signal(gpointer handle) {
  static_cast<nuvex::platform::AppHandle*>(handle)->request_exit(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nuvex;
  if (argc != 2) {
    std::cerr << "usage: nuvex-companion-bench-host URL\n";
    return 2;
  }
  auto window = shell::companion_window_config("bench", "/", false);
  window.url = argv[1];
  window.inner_size = {380, 96};
  platform::ApplicationOptions options;
  options.identifier = "nuvex-companion-bench-host";
  options.windows = {window};
  auto app = platform::Application::create(std::move(options));
  if (!app) {
    std::cerr << "nuvex-companion-bench-host: " << app.error() << "\n";
    return 1;
  }
  auto handle = (*app)->handle();
  g_unix_signal_add(SIGTERM, on_stop_signal, handle.get());
  g_unix_signal_add(SIGINT, on_stop_signal, handle.get());
  return (*app)->run();
}
