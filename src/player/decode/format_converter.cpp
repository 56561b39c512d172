/*
 * Resamples and remixes interleaved float audio through one libswresample context. The factory
 * builds and initialises that context, so an existing converter is ready for use. Callers size the
 * output with the bound, then convert; input not yet turned into output stays in the context
 * between calls until drained or reset.
 */
#include "player/decode/format_converter.hpp"

#include <algorithm>

#include "player/decode/ffmpeg_handles.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace nuvex::decode {

struct FormatConverter::Impl {
  ff::Resampler swr;
  output::SampleFormat from;
  output::SampleFormat to;
};

FormatConverter::FormatConverter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FormatConverter::~FormatConverter() = default;

std::unique_ptr<FormatConverter> FormatConverter::make(output::SampleFormat from, output::SampleFormat to) {
  // Besides being meaningless to the resampler, a zero channel count would make the divisions in
  // convert() divide by zero.
  if (from.sample_rate == 0 || from.channels == 0 || to.sample_rate == 0 || to.channels == 0) return nullptr;
  AVChannelLayout in_layout{};
  AVChannelLayout out_layout{};
  av_channel_layout_default(&in_layout, from.channels);
  av_channel_layout_default(&out_layout, to.channels);
  SwrContext* raw = nullptr;
  const int r =
      swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(to.sample_rate), &in_layout,
                          AV_SAMPLE_FMT_FLT, static_cast<int>(from.sample_rate), 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  ff::Resampler swr(raw);
  if (r < 0 || !swr || swr_init(swr.get()) < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->swr = std::move(swr);
  impl->from = from;
  impl->to = to;
  return std::unique_ptr<FormatConverter>(new FormatConverter(std::move(impl)));
}

std::size_t FormatConverter::max_out_frames(std::size_t in_frames) const {
  // An upper bound, not an exact count, and it includes frames held from earlier calls.
  const int n = swr_get_out_samples(impl_->swr.get(), static_cast<int>(in_frames));
  return static_cast<std::size_t>(std::max(n, 0));
}

std::size_t FormatConverter::convert(std::span<const float> in, std::span<float> out) {
  // Spans count samples, libswresample counts frames: 2048 stereo samples are 1024 frames.
  const auto in_frames = static_cast<int>(in.size() / impl_->from.channels);
  const auto out_frames = static_cast<int>(out.size() / impl_->to.channels);
  auto* out_data = reinterpret_cast<std::uint8_t*>(out.data());
  const auto* in_data = reinterpret_cast<const std::uint8_t*>(in.data());
  const int n =
      swr_convert(impl_->swr.get(), &out_data, out_frames, in.empty() ? nullptr : &in_data, in_frames);
  // Errors are negative and become 0, the same result as a call that only buffered its input.
  return static_cast<std::size_t>(std::max(n, 0));
}

void FormatConverter::reset() {
  // Initialising again drops the held samples but keeps the configured rates and layouts.
  swr_init(impl_->swr.get());
}

}  // namespace nuvex::decode
