#include "player/output/pulse_probe.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <chrono>
#include <memory>

namespace nuvex::output {
namespace {

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextClose {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct OperationUnref {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};

struct Answer {
  bool done = false;
  bool has_default_sink = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* answer = static_cast<Answer*>(user);
  answer->has_default_sink = info && info->default_sink_name && *info->default_sink_name;
  answer->done = true;
}

}  // namespace

std::optional<std::string> pulse_server_lacks_output() {
  const std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
  if (!loop) return "cannot make a PulseAudio main loop";
  // Declared after the loop, so closed before it goes.
  const std::unique_ptr<pa_context, ContextClose> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "Nuvex Music"));
  if (!context) return "cannot make a PulseAudio context";
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return pa_strerror(pa_context_errno(context.get()));
  Answer answer;
  std::unique_ptr<pa_operation, OperationUnref> asking;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!answer.done) {
    if (std::chrono::steady_clock::now() >= deadline) return "the sound server does not answer";
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (!PA_CONTEXT_IS_GOOD(state)) return pa_strerror(pa_context_errno(context.get()));
    if (state == PA_CONTEXT_READY && !asking) {
      asking.reset(pa_context_get_server_info(context.get(), &on_server_info, &answer));
      if (!asking) return pa_strerror(pa_context_errno(context.get()));
    }
    // Waits at most 50 ms for the server, so the deadline is kept.
    if (pa_mainloop_prepare(loop.get(), 50'000) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
        pa_mainloop_dispatch(loop.get()) < 0)
      return "the PulseAudio main loop failed";
  }
  if (!answer.has_default_sink) return "the sound server has no output yet";
  return std::nullopt;
}

}  // namespace nuvex::output
