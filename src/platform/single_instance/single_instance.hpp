#pragma once
// One running instance per user: the first launch holds a lock and listens on a Unix socket;
// a later launch hands its arguments and working folder over and is told to exit. Needs no
// session bus: both files live in XDG_RUNTIME_DIR (or a private folder under /tmp).

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/outcome.hpp"

namespace nuvex::platform {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  struct HandedOver {};  // another instance runs and has the handover: exit 0

  // `folder` empty: XDG_RUNTIME_DIR, or /tmp/<identifier>-<uid> when that is not set.
  static Outcome<std::variant<std::unique_ptr<SingleInstance>, HandedOver>> acquire(
      const std::string& identifier, const Handover& mine, const std::string& folder = {});

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Handovers that arrived before are delivered at once. The handler runs on the listener's
  // own thread.
  void set_handler(std::function<void(Handover)> handler);

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace nuvex::platform
