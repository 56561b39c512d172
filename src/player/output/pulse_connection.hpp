#pragma once
// Internal: one connection to a PulseAudio protocol server (PulseAudio itself, or PipeWire's
// pipewire-pulse), with a main loop thread of its own and the server's sinks as it announces them.
//
// The main loop thread runs every libpulse callback, the playback streams' renders among them.
// Other threads touch the context, the streams and what this keeps only while they hold the
// loop's lock (PulseLock), and hold it only for calls that return at once; wait_for gives the lock
// up while it waits, so the loop thread goes on meanwhile.

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nuvex::output {

struct PulseSink {
  std::string name;         // the server's own name, which a stream is connected to
  std::string description;  // what a user sees, and the device name the player shows
};

class PulseConnection {
 public:
  // Starts the main loop thread; nothing is connected yet.
  PulseConnection();
  // Stops the thread. Every stream made on the context must be gone.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Without the lock. Keeps a context that is still connected; otherwise connects a new one
  // and waits (up to `limit`) until the server has told its sinks. Returns why it could not.
  std::optional<std::string> connect(std::chrono::milliseconds limit);

  // --- with the lock held ---
  bool ready() const;
  pa_context* context() const { return context_; }
  // In the server's order, as last announced.
  const std::vector<PulseSink>& sinks() const { return sinks_; }
  const std::string& default_sink() const { return default_sink_; }
  // The context's last error in words.
  std::string error_text() const;
  // Waits until `done` says so or `limit` has passed; returns `done()`. The loop runs meanwhile.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Wakes wait_for (loop thread: from a callback).
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  pa_threaded_mainloop* loop() const { return loop_; }

 private:
  static void on_state(pa_context* context, void* self);
  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index,
                       void* self);
  static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* self);
  static void on_server(pa_context* context, const pa_server_info* info, void* self);
  void ask_for_sinks();
  void ask_for_server();
  void drop_context();

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  std::vector<PulseSink> sinks_;
  std::vector<PulseSink> arriving_;  // the list being answered
  std::string default_sink_;
  std::uint64_t lists_ = 0;  // answered sink lists on this context
  bool server_known_ = false;
};

// Holds the main loop's lock for its scope.
class PulseLock {
 public:
  explicit PulseLock(const PulseConnection& connection) : loop_(connection.loop()) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace nuvex::output
