#include "player/output/sdl_backend.hpp"

#include "player/output/pulse_probe.hpp"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace nuvex::output {
namespace {

// About 43 ms a callback: small enough for prompt pause and volume, large enough that a busy
// machine does not starve the sound server.
constexpr Uint16 kCallbackFrames = 2048;

SDL_AudioSpec wanted_spec(SDL_AudioCallback callback, void* user) {
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(kOutputFormat.sample_rate);
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(kOutputFormat.channels);
  want.samples = kCallbackFrames;
  want.callback = callback;
  want.userdata = user;
  return want;
}

// What the audio callback reads; set before the device is unpaused, and outlives it.
struct CallbackState {
  RenderTarget* target = nullptr;
  SDL_AudioDeviceID id = 0;
};

// SDL keeps calling a device that was unplugged or lost its server, at the device's pace, and
// throws the sound away; rendering then would move every sink on while nothing is heard. Its
// status only reads flags, so it is safe on the audio thread.
bool device_lost(SDL_AudioDeviceID id) {
  return SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED;
}

void render_callback(void* user, Uint8* stream, int len) {
  const auto* state = static_cast<const CallbackState*>(user);
  if (device_lost(state->id)) {
    std::memset(stream, 0, static_cast<std::size_t>(len));
    return;
  }
  state->target->render({reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float)});
}

void silence_callback(void*, Uint8* stream, int len) {
  std::memset(stream, 0, static_cast<std::size_t>(len));
}

class SdlDevice final : public Device {
 public:
  explicit SdlDevice(std::unique_ptr<CallbackState> state) : state_(std::move(state)) {
    SDL_PauseAudioDevice(state_->id, 0);
  }
  ~SdlDevice() override { SDL_CloseAudioDevice(state_->id); }  // returns once no callback runs
  SdlDevice(const SdlDevice&) = delete;
  SdlDevice& operator=(const SdlDevice&) = delete;
  SampleFormat format() const override { return kOutputFormat; }
  bool lost() const override { return device_lost(state_->id); }

 private:
  std::unique_ptr<CallbackState> state_;
};

class SdlBackend final : public Backend {
 public:
  // The drivers in the order they are tried. SDL on its own may settle on ALSA, which starts
  // even when it has no usable device, and then never tries PipeWire.
  explicit SdlBackend(std::vector<std::string> drivers) : drivers_(std::move(drivers)) {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Nuvex Music");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
  }
  // Also frees what SDL keeps for this thread (its error text): SDL cleans that up only for
  // threads it made itself, and the player thread is not one of them.
  ~SdlBackend() override {
    disconnect();
    SDL_TLSCleanup();
  }
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  std::optional<std::string> connect() override {
    disconnect();
    // A driver the user named in SDL's own variable is the only one tried; SDL reads it over
    // any hint.
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    std::string failures;
    const auto note = [&](const char* driver, const std::string& why) {
      failures += std::string(failures.empty() ? "" : "; ") + driver + ": " + why;
    };
    const auto try_driver = [&](const char* driver) {
      if (std::strcmp(driver, "pulseaudio") == 0) {
        if (auto why = pulse_server_lacks_output()) {
          note(driver, *why);
          return false;
        }
      }
      SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        note(driver, SDL_GetError());
        return false;
      }
      if (has_output()) return true;
      note(driver, SDL_GetError());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    };
    if (chosen && *chosen) {
      connected_ = try_driver(chosen);
    } else {
      for (const auto& driver : drivers_) {
        if ((connected_ = try_driver(driver.c_str()))) break;
      }
    }
    if (connected_) return std::nullopt;
    return failures.empty() ? "no sound driver to try" : failures;
  }

  std::optional<std::vector<std::string>> device_names() override {
    if (!connected_) return std::nullopt;
    // The drivers announce hot-plugged devices as events too; nothing reads them but the list.
    SDL_FlushEvents(SDL_AUDIODEVICEADDED, SDL_AUDIODEVICEREMOVED);
    const int count = SDL_GetNumAudioDevices(0);
    if (count < 0) return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    }
    return names;
  }

  DeviceOpen open(const std::string& name, RenderTarget& target) override {
    if (!connected_) return DeviceOpen::failure("no sound output");
    auto state = std::make_unique<CallbackState>();
    state->target = &target;
    const SDL_AudioSpec want = wanted_spec(&render_callback, state.get());
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device really takes.
    state->id = SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
    if (state->id == 0) return DeviceOpen::failure(SDL_GetError());
    return DeviceOpen::success(std::make_unique<SdlDevice>(std::move(state)));
  }

 private:
  // A driver that lists an output, or whose default device opens, is one that can play.
  static bool has_output() {
    if (SDL_GetNumAudioDevices(0) > 0) return true;
    const SDL_AudioSpec want = wanted_spec(&silence_callback, nullptr);
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) return false;
    SDL_CloseAudioDevice(id);
    return true;
  }

  void disconnect() {
    if (connected_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    connected_ = false;
  }

  std::vector<std::string> drivers_;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<Backend> make_sdl_backend(std::vector<std::string> drivers) {
  return std::make_unique<SdlBackend>(std::move(drivers));
}

}  // namespace nuvex::output
