#pragma once
// The shared application state: one record made at start-up, never freed, and handed by
// reference to the server task, every route handler, the LAN re-probe and the media-controls
// callback. Each field carries its own lock; holders lock, do one short thing and unlock.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"
#include "player/player_types.hpp"
#include "state/command_notify.hpp"
#include "state/command_queue.hpp"
#include "state/lan_probe_gate.hpp"

namespace nuvex::state {

// HTTPS clients for the LAN server in probe order: pinned to the first LAN address, pinned to
// the second, then resolved by the name service.
struct LanClients {
  std::vector<std::shared_ptr<platform::http::Client>> clients;
};

// The index into `LanClients` of the client that last passed the health probe; none sends the
// proxy to the cloud API. Written by the probes and by the proxy when it clears the route.
class ActiveLanClient {
 public:
  std::optional<std::size_t> get() const {
    std::shared_lock lock(mutex_);
    return index_;
  }
  void set(std::optional<std::size_t> index) {
    std::unique_lock lock(mutex_);
    index_ = index;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::size_t> index_;
};

// The last posted now-playing document with its monotonic arrival time.
struct ControlState {
  struct Posted {
    nlohmann::json document;
    std::chrono::steady_clock::time_point arrived;
  };
  mutable std::shared_mutex mutex;
  std::optional<Posted> last;
};

// The last posted library snapshot, stored as it came.
struct SharedLibrarySnapshot {
  mutable std::shared_mutex mutex;
  std::optional<nlohmann::json> snapshot;
};

// The sending end of the player's command channel; one send per lock.
struct PlayerTx {
  explicit PlayerTx(player::PlayerCommandSender s) : sender(std::move(s)) {}
  std::mutex mutex;
  player::PlayerCommandSender sender;

  bool send(player::PlayerCommand command) {
    std::lock_guard lock(mutex);
    return sender.send(std::move(command));
  }
};

struct AppState {
  AppState(LanClients lan, std::shared_ptr<platform::http::Client> cloud, player::SharedPlayerStatus status,
           player::PlayerCommandSender tx)
      : lan_clients(std::move(lan)),
        cloud_client(std::move(cloud)),
        player_status(std::move(status)),
        player_tx(std::move(tx)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const LanClients lan_clients;
  const std::shared_ptr<platform::http::Client> cloud_client;
  const player::SharedPlayerStatus player_status;
  ActiveLanClient active_lan_client;
  ControlState control_state;
  SharedLibrarySnapshot library_snapshot;
  CommandQueue command_queue;
  CommandNotify command_notify;
  PlayerTx player_tx;
  // Opens when the first LAN probe has settled; the proxy waits on it (the port is bound before).
  LanProbeGate first_probe_settled;
};

}  // namespace nuvex::state
