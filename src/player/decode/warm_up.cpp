#include "player/decode/warm_up.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "player/decode/decoder.hpp"
#include "player/decode/ffmpeg_handles.hpp"
#include "player/decode/format_converter.hpp"

namespace nuvex::decode {

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;
constexpr std::uint32_t kFrames = 4096;

void put_le(std::vector<std::byte>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

void put_tag(std::vector<std::byte>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(tag[i]));
}

// A short 16-bit stereo WAV of silence at CD rate: the way most tracks are decoded, from the
// probe to the resampler.
std::vector<std::byte> silent_wav() {
  const std::uint32_t data_bytes = kFrames * kChannels * 2;
  std::vector<std::byte> wav;
  put_tag(wav, "RIFF");
  put_le(wav, 36 + data_bytes, 4);
  put_tag(wav, "WAVE");
  put_tag(wav, "fmt ");
  put_le(wav, 16, 4);
  put_le(wav, 1, 2);  // PCM
  put_le(wav, kChannels, 2);
  put_le(wav, kRate, 4);
  put_le(wav, kRate * kChannels * 2, 4);
  put_le(wav, kChannels * 2, 2);
  put_le(wav, 16, 2);
  put_tag(wav, "data");
  put_le(wav, data_bytes, 4);
  wav.resize(wav.size() + data_bytes);
  return wav;
}

bool decode_and_resample() {
  auto opened = Decoder::open(std::make_unique<MemoryByteSource>(silent_wav()));
  if (!opened) return false;
  std::vector<float> decoded(1024 * kChannels);
  const auto pulled = opened.value()->pull(decoded);
  auto converter = FormatConverter::make(opened.value()->format(), {48000, 2});
  if (!converter || pulled.samples == 0) return false;
  std::vector<float> resampled(converter->max_out_frames(pulled.samples / kChannels) * 2);
  return converter->convert(std::span<const float>(decoded.data(), pulled.samples), resampled) > 0;
}

// Opening a codec builds its static tables; with no stream behind it, it is closed again.
void open_codecs() {
  for (const AVCodecID id : {AV_CODEC_ID_FLAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC}) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) continue;
    const ff::CodecContext context(avcodec_alloc_context3(codec));
    if (!context) continue;
    context->sample_rate = static_cast<int>(kRate);
    av_channel_layout_default(&context->ch_layout, kChannels);
    avcodec_open2(context.get(), codec, nullptr);
  }
}

}  // namespace

bool warm_up_decoding() noexcept {
  try {
    const bool decoded = decode_and_resample();
    open_codecs();
    return decoded;
  } catch (...) {
    // Only a head start: the first real open does whatever this did not.
    return false;
  }
}

}  // namespace nuvex::decode
