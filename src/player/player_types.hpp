#pragma once
// What the rest of the program shares with the player thread: the commands it takes, the status it
// publishes, and the channel that carries the commands. Plain data; the player thread is the only
// receiver of commands and the only writer of the status.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace nuvex::player {

struct PlayerCommand {
  // Start this track now. A duration of 0 or less means no length was given.
  struct Load {
    std::string url;
    double duration = 0.0;
    float gain_db = 0.0f;
  };
  // Prepare the next track for a gapless hand-over.
  struct Preload {
    std::string url;
    double duration = 0.0;
    float gain_db = 0.0f;
  };
  struct Play {};
  struct Pause {};
  // Seconds from the start of the current track.
  struct Seek {
    double position = 0.0;
  };
  // Linear user volume, meant to lie from 0 to 1 (the player clamps it).
  struct Volume {
    float level = 1.0f;
  };
  // "" means the system default output device.
  struct Device {
    std::string name;
  };

  // Alternatives in tag order: Load 0, Preload 1, Play 2, Pause 3, Seek 4, Volume 5, Device 6.
  using Variant = std::variant<Load, Preload, Play, Pause, Seek, Volume, Device>;
  Variant value;
};

struct PlayerStatus {
  // Name last chosen by a successful Device command, kept even when the default had to stand in.
  std::string device;
  // Output device names, read once when the player thread starts.
  std::vector<std::string> devices;
  // Last error text; cleared only when a track is started.
  std::optional<std::string> error;
  double position = 0.0;  // seconds into the current track
  double duration = 0.0;  // seconds, as given by the track's Load or Preload
  // Grows by one each time the player moves on to the preloaded track by itself; never reset.
  std::uint64_t track_counter = 0;
  bool playing = false;  // a sink exists, is not paused and still has something queued
  bool ended = false;    // the queue ran empty while a track was current; cleared on a start
  bool loading = false;  // a track is being opened
};

// The status behind its own mutex. The player thread writes it; readers lock, copy and unlock.
struct PlayerStatusRecord {
  mutable std::mutex mutex;
  PlayerStatus status;

  PlayerStatus snapshot() const {
    std::lock_guard lock(mutex);
    return status;
  }
};

using SharedPlayerStatus = std::shared_ptr<PlayerStatusRecord>;

namespace detail {
// State of one command channel. `mutex` guards every field.
struct CommandChannelState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<PlayerCommand> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
  bool woken = false;  // something other than a command wants the receiver to look round
};
}  // namespace detail

// Sending end; copies are further senders. The channel closes when the last sender is gone.
class PlayerCommandSender {
 public:
  explicit PlayerCommandSender(std::shared_ptr<detail::CommandChannelState> state)
      : state_(std::move(state)) {
    attach();
  }
  PlayerCommandSender(const PlayerCommandSender& other) : state_(other.state_) { attach(); }
  PlayerCommandSender(PlayerCommandSender&& other) noexcept : state_(std::move(other.state_)) {}
  PlayerCommandSender& operator=(PlayerCommandSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~PlayerCommandSender() { detach(); }

  // False once the receiving end (the player thread) is gone; the command is then dropped.
  bool send(PlayerCommand command) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->queue.push_back(std::move(command));
    }
    state_->arrived.notify_one();
    return true;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->arrived.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::CommandChannelState> state_;
};

// Receiving end, owned by the player thread.
class PlayerCommandReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  struct Received {
    enum class Kind { command, timeout, closed };
    Kind kind = Kind::timeout;
    std::optional<PlayerCommand> command;  // set when kind is `command`
  };

  explicit PlayerCommandReceiver(std::shared_ptr<detail::CommandChannelState> state)
      : state_(std::move(state)) {}
  PlayerCommandReceiver(const PlayerCommandReceiver&) = delete;
  PlayerCommandReceiver& operator=(const PlayerCommandReceiver&) = delete;
  PlayerCommandReceiver(PlayerCommandReceiver&&) noexcept = default;
  PlayerCommandReceiver& operator=(PlayerCommandReceiver&&) noexcept = default;
  ~PlayerCommandReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }

  // Waits until a command arrives, the deadline passes, a waker is called, or every sender is
  // gone. A wake-up is reported as a timeout. Commands still queued are delivered before `closed`
  // is reported.
  Received receive_until(Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0 || state_->woken; });
    if (!state_->queue.empty()) {
      Received got{Received::Kind::command, std::move(state_->queue.front())};
      state_->queue.pop_front();
      return got;
    }
    if (state_->senders == 0) return {Received::Kind::closed, std::nullopt};
    state_->woken = false;
    return {Received::Kind::timeout, std::nullopt};
  }

  // Ends a wait of receive_until (or the next one) early. The function may be called from any
  // thread, also after the receiver is gone; it is not a sender and keeps the channel open.
  std::function<void()> waker() const {
    return [weak = std::weak_ptr<detail::CommandChannelState>(state_)] {
      const auto state = weak.lock();
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        state->woken = true;
      }
      state->arrived.notify_all();
    };
  }

 private:
  std::shared_ptr<detail::CommandChannelState> state_;
};

struct PlayerChannel {
  PlayerCommandSender sender;
  PlayerCommandReceiver receiver;
};

inline PlayerChannel make_player_channel() {
  auto state = std::make_shared<detail::CommandChannelState>();
  return PlayerChannel{PlayerCommandSender(state), PlayerCommandReceiver(state)};
}

}  // namespace nuvex::player
