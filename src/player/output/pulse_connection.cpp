/*
 * Keeps a PulseAudio context on a loop thread of its own and mirrors the server's sinks and
 * default sink. connect() starts the context and waits; once it is ready, on_state() subscribes to
 * changes and asks for both, and the answers fill the mirror and wake the waiter. Later change
 * events ask again in the same way. Callbacks run with the loop's lock held, so whoever holds that
 * lock sees the mirror unchanging.
 */
#include "player/output/pulse_connection.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <sys/resource.h>
#include <unistd.h>

#include <new>
#include <stdexcept>

namespace nuvex::output {

namespace {

// Lives on the stack of wait_for(), which must free the timer pointing at it before returning.
struct Deadline {
  PulseConnection* connection;
  bool passed = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
  auto* deadline = static_cast<Deadline*>(user);
  deadline->passed = true;
  // Without this the waiter would sleep on past its limit, as setting the flag does not wake it.
  deadline->connection->signal();
}

// The loop thread renders the sound, so a busy machine should not keep it waiting: it asks for
// the priority the sound server's own threads take, where the system allows it (else it keeps
// the normal one).
void raise_priority(pa_threaded_mainloop*, void*) {
  // On Linux a thread id here changes that thread alone, so this has to run on the loop thread
  // itself.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -11);
}

void forget(pa_operation* operation) {
  // Giving up the reference does not cancel the request; its callback still comes. A request that
  // could not be sent is null.
  if (operation) pa_operation_unref(operation);
}

}  // namespace

PulseConnection::PulseConnection() : loop_(pa_threaded_mainloop_new()) {
  if (!loop_) throw std::bad_alloc();
  pa_threaded_mainloop_set_name(loop_, "nuvex-pulse");
  if (pa_threaded_mainloop_start(loop_) < 0) {
    // The destructor does not run when the constructor throws, so the loop is freed here.
    pa_threaded_mainloop_free(loop_);
    throw std::runtime_error("cannot start the PulseAudio main loop");
  }
  // The loop's events change under its lock only.
  const PulseLock lock(*this);
  pa_threaded_mainloop_once_unlocked(loop_, &raise_priority, nullptr);
}

PulseConnection::~PulseConnection() {
  {
    const PulseLock lock(*this);
    drop_context();
  }
  // Stopping waits for the loop thread to end, and that thread needs the lock, so it must be
  // released by now.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseConnection::drop_context() {
  if (!context_) return;
  // Callbacks are removed first, since disconnecting changes the state and would otherwise call
  // on_state() in the middle of this.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  sinks_.clear();
  arriving_.clear();
  default_sink_.clear();
  // Reset with the lists, so connect() waits for the next context's own answers.
  lists_ = 0;
  server_known_ = false;
}

bool PulseConnection::ready() const {
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseConnection::error_text() const {
  return context_ ? pa_strerror(pa_context_errno(context_)) : "not connected to a sound server";
}

std::optional<std::string> PulseConnection::connect(std::chrono::milliseconds limit) {
  const PulseLock lock(*this);
  if (ready()) return std::nullopt;
  drop_context();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Nuvex Music");
  if (!context_) return "cannot make a PulseAudio context";
  pa_context_set_state_callback(context_, &on_state, this);
  pa_context_set_subscribe_callback(context_, &on_event, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // Read before drop_context(), after which only the "not connected" text would be left.
    std::string why = error_text();
    drop_context();
    return why;
  }
  // Ready alone is not enough, because the sinks and the default are only asked for at that point.
  // A failed context also ends the wait: `answered` is then true but ready() false, which selects
  // the context's error over the time-out text.
  const bool answered = wait_for(
      [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return !PA_CONTEXT_IS_GOOD(state) || (state == PA_CONTEXT_READY && lists_ > 0 && server_known_);
      },
      limit);
  if (answered && ready()) return std::nullopt;
  std::string why = answered ? error_text() : "the sound server does not answer";
  drop_context();
  return why;
}

bool PulseConnection::wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  if (done()) return true;
  Deadline deadline{this};
  // libpulse counts in microseconds: a limit of 1000 ms puts the deadline 1,000,000 after now.
  pa_time_event* timer = pa_context_rttime_new(
      context_, pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC, &on_deadline,
      &deadline);
  // With no timer nothing would bound the wait, so it checks once more instead of sleeping.
  if (!timer) return done();
  while (!done() && !deadline.passed) pa_threaded_mainloop_wait(loop_);
  pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  return done();
}

void PulseConnection::on_state(pa_context* context, void* user) {
  auto* self = static_cast<PulseConnection*>(user);
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    forget(pa_context_subscribe(
        context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
        nullptr, nullptr));
    self->ask_for_sinks();
    self->ask_for_server();
  }
  self->signal();
}

void PulseConnection::on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* user) {
  auto* self = static_cast<PulseConnection*>(user);
  // The type also carries whether something was added, changed or removed; the mask strips that,
  // as each case fetches everything anew.
  switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK:
      self->ask_for_sinks();
      break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
      self->ask_for_server();
      break;
    default:
      break;
  }
}

void PulseConnection::ask_for_sinks() {
  forget(pa_context_get_sink_info_list(context_, &on_sink, this));
}

void PulseConnection::ask_for_server() {
  forget(pa_context_get_server_info(context_, &on_server, this));
}

// The server answers requests in order, so the entries of one list never mix with another's.
void PulseConnection::on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* self = static_cast<PulseConnection*>(user);
  // A failed listing drops the partial entries and keeps the last complete list. It does not count
  // in lists_.
  if (eol < 0) {
    self->arriving_.clear();
    return;
  }
  if (info) {
    self->arriving_.push_back({info->name ? info->name : "", info->description ? info->description : ""});
  }
  if (eol > 0) {
    self->sinks_ = std::move(self->arriving_);
    // A moved-from vector has unspecified contents, so it is emptied for the next list.
    self->arriving_.clear();
    // An empty list counts as an answer too, so a server without sinks does not hold up connect().
    ++self->lists_;
    self->signal();
  }
}

void PulseConnection::on_server(pa_context*, const pa_server_info* info, void* user) {
  auto* self = static_cast<PulseConnection*>(user);
  // A failed request or a missing default leaves the name empty but still counts as known, so
  // connect() can succeed without a default sink.
  self->default_sink_ = info && info->default_sink_name ? info->default_sink_name : "";
  self->server_known_ = true;
  self->signal();
}

}  // namespace nuvex::output
