#include "player/output/sdl_backend.hpp"

#include <SDL.h>

namespace nuvex::output {
namespace {

// About 43 ms a callback: small enough for prompt pause and volume, large enough that a busy
// machine does not starve the sound server.
constexpr Uint16 kCallbackFrames = 2048;

void render_callback(void* user, Uint8* stream, int len) {
  auto* target = static_cast<RenderTarget*>(user);
  target->render({reinterpret_cast<float*>(stream), static_cast<std::size_t>(len) / sizeof(float)});
}

class SdlDevice final : public Device {
 public:
  explicit SdlDevice(SDL_AudioDeviceID id) : id_(id) { SDL_PauseAudioDevice(id_, 0); }
  ~SdlDevice() override { SDL_CloseAudioDevice(id_); }  // returns once no callback runs
  SdlDevice(const SdlDevice&) = delete;
  SdlDevice& operator=(const SdlDevice&) = delete;
  SampleFormat format() const override { return kOutputFormat; }

 private:
  SDL_AudioDeviceID id_;
};

class SdlBackend final : public Backend {
 public:
  SdlBackend() {
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Nuvex Music");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Music");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      ready_ = true;
    } else {
      init_error_ = SDL_GetError();
    }
  }
  // Also frees what SDL keeps for this thread (its error text): SDL cleans that up only for
  // threads it made itself, and the player thread is not one of them.
  ~SdlBackend() override {
    if (ready_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_TLSCleanup();
  }
  SdlBackend(const SdlBackend&) = delete;
  SdlBackend& operator=(const SdlBackend&) = delete;

  std::optional<std::vector<std::string>> device_names() override {
    if (!ready_) return std::nullopt;
    const int count = SDL_GetNumAudioDevices(0);
    if (count < 0) return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    }
    return names;
  }

  DeviceOpen open(const std::string& name, RenderTarget& target) override {
    if (!ready_) return {nullptr, init_error_};
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kOutputFormat.sample_rate);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(kOutputFormat.channels);
    want.samples = kCallbackFrames;
    want.callback = &render_callback;
    want.userdata = &target;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device really takes.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
    if (id == 0) return {nullptr, SDL_GetError()};
    return {std::make_unique<SdlDevice>(id), {}};
  }

 private:
  bool ready_ = false;
  std::string init_error_;
};

}  // namespace

std::unique_ptr<Backend> make_sdl_backend() {
  return std::make_unique<SdlBackend>();
}

}  // namespace nuvex::output
