#pragma once
// Where an open task leaves its result for the player thread. Each open is one round: starting a
// new round (or cancelling) asks the open of the round before to stop, and a result that comes
// back for a round that is no longer current is thrown away. Shared by the player thread and its
// open tasks; `mutex_` guards every field, and nothing is destroyed or cancelled under it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace nuvex::player {

template <class Result>
class OpenMailbox {
 public:
  struct Ticket {
    std::uint64_t round = 0;
    std::stop_token cancel;
  };

  // Player thread: a new open. The one before it is asked to stop, and a result it left that
  // was not taken yet is dropped.
  Ticket begin() {
    std::stop_source previous;
    std::optional<Result> dropped;
    Ticket ticket;
    {
      std::lock_guard lock(mutex_);
      previous = std::exchange(stop_, std::stop_source());
      dropped = std::exchange(ready_, std::nullopt);
      ticket = {++round_, stop_.get_token()};
    }
    previous.request_stop();
    return ticket;
  }

  // Player thread: no open is wanted any more.
  void cancel() { (void)begin(); }

  // Open task: whether its round is still the current one (if not, it need not open at all).
  bool wanted(std::uint64_t round) const {
    std::lock_guard lock(mutex_);
    return round == round_;
  }

  // Open task: keeps `result` for the player thread if its round is still current.
  void deliver(std::uint64_t round, Result result) {
    std::optional<Result> dropped;
    std::lock_guard lock(mutex_);
    if (round == round_) {
      ready_ = std::move(result);
    } else {
      dropped = std::move(result);  // destroyed after the unlock, as `dropped` goes out of scope last
    }
  }

  // Player thread: the result of the current round, once it is there.
  std::optional<Result> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(ready_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::uint64_t round_ = 0;
  std::stop_source stop_;
  std::optional<Result> ready_;
};

}  // namespace nuvex::player
