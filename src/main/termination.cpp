#include "main/termination.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/webview/app_handle.hpp"
#include "state/slots.hpp"

namespace nuvex::shell {
namespace {

// Runs on the main thread, in the event loop.
gboolean on_signal(gpointer) {
  const auto* handle = state::app_handle_slot().get();
  if (!handle || !*handle || !(*handle)->request_exit(0)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void end_on_termination_signals() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_signal, nullptr);
}

}  // namespace nuvex::shell
