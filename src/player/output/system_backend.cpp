/*
 * Settles on one of two backends in connect() and forwards device listing and opening to it. Until
 * a connect() succeeds, and after one fails, listing gives no value and opening fails.
 */
#include "player/output/system_backend.hpp"

#include <cstdlib>

#include "player/output/pulse_backend.hpp"
#include "player/output/sdl_backend.hpp"

namespace nuvex::output {

namespace {

class SystemBackend final : public Backend {
 public:
  SystemBackend() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    // An empty value counts as unset. With a driver named, pulse_ stays null and connect() goes
    // straight to SDL.
    if (!driver || !*driver) pulse_ = make_pulse_backend();
    // SDL reads a driver the user named over any list.
    sdl_ = make_sdl_backend({"pipewire", "alsa"});
  }

  std::optional<std::string> connect() override {
    std::string failures;
    if (pulse_) {
      auto why = pulse_->connect();
      if (!why) {
        active_ = pulse_.get();
        return std::nullopt;
      }
      // Reported only if SDL fails too: reasons A and B give "no sound output (pulseaudio: A; B)".
      failures = "pulseaudio: " + *why + "; ";
    }
    auto why = sdl_->connect();
    if (!why) {
      active_ = sdl_.get();
      return std::nullopt;
    }
    active_ = nullptr;
    return "no sound output (" + failures + *why + ")";
  }

  std::optional<std::vector<std::string>> device_names() override {
    if (!active_) return std::nullopt;
    return active_->device_names();
  }

  DeviceOpen open(const std::string& name, RenderTarget& target) override {
    if (!active_) return DeviceOpen::failure("no sound output");
    return active_->open(name, target);
  }

 private:
  std::unique_ptr<Backend> pulse_;
  std::unique_ptr<Backend> sdl_;
  // Borrowed from pulse_ or sdl_, so replacing the chosen one would leave it dangling; null while
  // not connected.
  Backend* active_ = nullptr;
};

}  // namespace

std::unique_ptr<Backend> make_system_backend() {
  return std::make_unique<SystemBackend>();
}

}  // namespace nuvex::output
