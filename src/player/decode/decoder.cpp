#include "player/decode/decoder.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "player/decode/ffmpeg_handles.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace nuvex::decode {
namespace {

// The only demuxers FFmpeg may pick; "mov" covers MP4/M4A, "mp3" every MPEG audio layer.
constexpr const char* kAllowedFormats = "mov,matroska,ogg,wav,aiff,caf,flac,mp3";
constexpr int kIoBufferSize = 32 * 1024;
// Decoding starts this far before a seek target so that codecs with inter-frame state (the MP3
// bit reservoir, overlapping transforms) have settled by the target.
constexpr double kSeekPreroll = 0.2;

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

struct Decoder::Impl {
  std::unique_ptr<ByteSource> source;
  std::atomic<bool> interrupted{false};
  bool opening = true;                           // avformat_open_input and the first frame are under way
  const AVFormatContext* opening_ctx = nullptr;  // the context being opened (owned by `input` after)
  std::uint64_t byte_pos = 0;
  std::string io_error;  // text of the source's last failure, reported instead of FFmpeg's

  ff::Io io;
  ff::Input input;
  ff::CodecContext codec;
  ff::Resampler resampler;
  ff::Frame frame{av_frame_alloc()};
  ff::Packet packet{av_packet_alloc()};
  AVStream* stream = nullptr;
  output::SampleFormat format;
  AVChannelLayout out_layout{};

  // What the resampler was built for.
  int swr_in_format = -1;
  int swr_in_rate = 0;
  AVChannelLayout swr_in_layout{};

  std::vector<float> pending;  // decoded, not yet pulled
  std::size_t pending_pos = 0;
  bool finished = false;
  std::optional<std::string> error;

  // Timestamp of the first sample heard (after the leading filler was dropped) and the frame
  // index the next decoded frame is expected at when its own timestamp is missing.
  std::int64_t origin_pts = AV_NOPTS_VALUE;
  std::int64_t next_frame_index = 0;
  std::optional<std::int64_t> seek_target;  // frames before it are dropped

  // How a frame's place in the track is found. Exact: from its timestamp. Coarse: the container
  // keeps timestamps in units longer than a sample (Matroska: 1 ms), so the timestamp is rounded
  // to the nearest multiple of the codec's frame size. Counted: timestamps after a seek are
  // estimates (compressed WAV), so seeks restart from the beginning and frames are counted.
  enum class Placement { exact, coarse, counted } placement = Placement::exact;
  std::int64_t frame_size = 0;  // samples in the first decoded frame
  // The track's exact length in frames, where the container records it (MP4 edit lists, the
  // last Ogg granule); output beyond it is the encoder's padding.
  std::optional<std::int64_t> exact_frames;

  ~Impl() {
    av_channel_layout_uninit(&out_layout);
    av_channel_layout_uninit(&swr_in_layout);
  }

  static int read_io(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<Impl*>(opaque);
    if (self->interrupted.load()) return AVERROR_EXIT;
    const ByteRead r =
        self->source->read({reinterpret_cast<std::byte*>(buf), static_cast<std::size_t>(size)});
    if (r.error) {
      self->io_error = *r.error;
      return AVERROR(EIO);
    }
    if (r.bytes == 0) return AVERROR_EOF;
    self->byte_pos += r.bytes;
    return static_cast<int>(r.bytes);
  }

  static std::int64_t seek_io(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    // While opening, an end that has not arrived yet is not offered: looking there (for tags, or
    // the last page's length) would hold the start of playback until the whole stream is in.
    // MP4 is the exception: it needs the size to stop at its media data instead of skipping over
    // it to the end.
    std::int64_t size = -1;  // not known, or not to be offered
    if (const auto known = self->source->size()) {
      const bool hide_end =
          self->opening && !self->demuxer_is_mp4() && *known > 0 && self->source->would_wait_at(*known - 1);
      if (!hide_end) size = static_cast<std::int64_t>(*known);
    }
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size >= 0 ? size : AVERROR(ENOSYS);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<std::int64_t>(self->byte_pos);
    if (whence == SEEK_END) {
      if (size < 0) return AVERROR(ENOSYS);
      target += size;
    }
    if (target < 0) return AVERROR(EINVAL);
    if (auto e = self->source->seek(static_cast<std::uint64_t>(target))) {
      self->io_error = *e;
      return AVERROR(EIO);
    }
    self->byte_pos = static_cast<std::uint64_t>(target);
    return target;
  }

  // The demuxer FFmpeg chose, once it has probed (while opening, `input` is not set yet).
  bool demuxer_is_mp4() const {
    return opening_ctx && opening_ctx->iformat &&
           std::string_view(opening_ctx->iformat->name).starts_with("mov");
  }

  static int check_interrupt(void* opaque) { return static_cast<Impl*>(opaque)->interrupted.load() ? 1 : 0; }

  // FFmpeg's text, or the source's own when the failure came from reading it.
  std::string failure_text(int code) const { return io_error.empty() ? ff::error_text(code) : io_error; }

  std::optional<std::string> open() {
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return "out of memory";
    io.reset(avio_alloc_context(buffer, kIoBufferSize, 0, this, &Impl::read_io, nullptr, &Impl::seek_io));
    if (!io) {
      av_free(buffer);
      return "out of memory";
    }
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return "out of memory";
    opening_ctx = ctx;
    ctx->pb = io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->io_open = &refuse_nested_open;
    ctx->interrupt_callback = {&Impl::check_interrupt, this};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
    av_dict_set(&options, "protocol_whitelist", "", 0);
    const int opened = avformat_open_input(&ctx, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
      opening_ctx = nullptr;
      return failure_text(opened);  // ctx was freed by FFmpeg
    }
    input.reset(ctx);
    if (const int r = avformat_find_stream_info(ctx, nullptr); r < 0) return failure_text(r);

    const AVCodec* decoder = nullptr;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      AVStream* s = ctx->streams[i];
      const bool audio =
          s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
      const AVCodec* c = audio ? avcodec_find_decoder(s->codecpar->codec_id) : nullptr;
      if (c && !stream) {
        stream = s;
        decoder = c;
      } else {
        s->discard = AVDISCARD_ALL;
      }
    }
    if (!stream) return "no audio track with a supported codec";
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) return "out of memory";
    if (const int r = avcodec_parameters_to_context(codec.get(), stream->codecpar); r < 0)
      return ff::error_text(r);
    codec->pkt_timebase = stream->time_base;
    if (const int r = avcodec_open2(codec.get(), decoder, nullptr); r < 0) return ff::error_text(r);
    const int channels = codec->ch_layout.nb_channels;
    if (codec->sample_rate <= 0 || channels <= 0 || channels > std::numeric_limits<std::uint16_t>::max()) {
      return "the audio track has no valid sample rate or channel count";
    }
    format = {static_cast<std::uint32_t>(codec->sample_rate), static_cast<std::uint16_t>(channels)};
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&out_layout, channels);
    } else {
      av_channel_layout_copy(&out_layout, &codec->ch_layout);
    }
    const AVRational sample_period{1, codec->sample_rate};
    const std::string demuxer = ctx->iformat->name;
    const bool pcm = std::string_view(avcodec_get_name(codec->codec_id)).starts_with("pcm_");
    if (demuxer == "wav" && !pcm) {
      placement = Placement::counted;
    } else if (av_cmp_q(stream->time_base, sample_period) > 0) {
      placement = Placement::coarse;
    }
    const bool records_length = demuxer.starts_with("mov") || demuxer == "ogg";
    if (records_length && stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      exact_frames = av_rescale_q(stream->duration, stream->time_base, sample_period);
      // Ogg's last granule counts the codec's pre-skip (Opus), which is dropped at the start.
      if (demuxer == "ogg") *exact_frames -= stream->codecpar->initial_padding;
    }
    // Decode the first frame now: it proves the data decodes, and its timestamp is the origin
    // every seek is measured from.
    decode_more();
    opening = false;
    if (pending.empty() && error) return *error;
    if (pending.empty() && finished) return "no audio in the track";
    return std::nullopt;
  }

  // Decodes until some samples are pending, the end is reached, or an error ends the stream.
  void decode_more() {
    while (pending_pos >= pending.size() && !finished) {
      const int r = avcodec_receive_frame(codec.get(), frame.get());
      if (r == 0) {
        take_frame();
        av_frame_unref(frame.get());
        continue;
      }
      if (r == AVERROR_EOF) {
        finished = true;
        return;
      }
      if (r == AVERROR_INVALIDDATA) continue;  // a damaged frame is skipped
      if (r != AVERROR(EAGAIN)) {
        fail(r);
        return;
      }
      send_next_packet();
    }
  }

  void send_next_packet() {
    const int r = av_read_frame(input.get(), packet.get());
    if (r == AVERROR_EOF || (r < 0 && avio_feof(input->pb) && io_error.empty() && !interrupted.load())) {
      avcodec_send_packet(codec.get(), nullptr);
      return;
    }
    if (r < 0) {
      fail(r);
      return;
    }
    if (packet->stream_index == stream->index) {
      if (exact_frames) drop_end_discard(*packet);
      const int s = avcodec_send_packet(codec.get(), packet.get());
      // A damaged packet is skipped; the codec resynchronises on the next one.
      if (s < 0 && s != AVERROR_INVALIDDATA && s != AVERROR(EAGAIN)) fail(s);
    }
    av_packet_unref(packet.get());
  }

  // The demuxer's own estimate of the trailing padding is not always right (Ogg); where the
  // exact length is known, that decides instead.
  static void drop_end_discard(AVPacket& p) {
    std::size_t size = 0;
    std::uint8_t* skip = av_packet_get_side_data(&p, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (skip && size >= 8) std::memset(skip + 4, 0, 4);
  }

  void fail(int code) {
    error = interrupted.load() ? std::string("interrupted") : failure_text(code);
    finished = true;
  }

  bool ensure_resampler(const AVFrame& f) {
    if (resampler && swr_in_format == f.format && swr_in_rate == f.sample_rate &&
        av_channel_layout_compare(&swr_in_layout, &f.ch_layout) == 0) {
      return true;
    }
    av_channel_layout_uninit(&swr_in_layout);
    if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&swr_in_layout, f.ch_layout.nb_channels);
    } else {
      av_channel_layout_copy(&swr_in_layout, &f.ch_layout);
    }
    SwrContext* swr = nullptr;
    const int r =
        swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(format.sample_rate),
                            &swr_in_layout, static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
    resampler.reset(swr);
    if (r < 0 || swr_init(swr) < 0) {
      resampler.reset();
      return false;
    }
    // Mark the in-layout as what was built only after success.
    swr_in_format = f.format;
    swr_in_rate = f.sample_rate;
    return true;
  }

  // Converts the decoded frame to interleaved float and queues what lies at or after the seek
  // target.
  void take_frame() {
    AVFrame& f = *frame;
    if (f.nb_samples <= 0) return;
    const std::int64_t pts = f.best_effort_timestamp;
    if (origin_pts == AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE) origin_pts = pts;
    if (frame_size == 0) frame_size = f.nb_samples;
    std::int64_t first = next_frame_index;
    if (placement != Placement::counted && pts != AV_NOPTS_VALUE && origin_pts != AV_NOPTS_VALUE) {
      first = av_rescale_q(pts - origin_pts, stream->time_base,
                           AVRational{1, static_cast<int>(format.sample_rate)});
      if (placement == Placement::coarse && f.nb_samples == frame_size) {
        first = (first + frame_size / 2) / frame_size * frame_size;
      }
    }

    const std::size_t channels = format.channels;
    if (pending_pos >= pending.size()) {
      pending.clear();
      pending_pos = 0;
    }
    const std::size_t start = pending.size();
    int produced = 0;
    const bool direct = f.format == AV_SAMPLE_FMT_FLT &&
                        f.sample_rate == static_cast<int>(format.sample_rate) &&
                        f.ch_layout.nb_channels == static_cast<int>(channels) && !resampler;
    if (direct) {
      produced = f.nb_samples;
      const auto* data = reinterpret_cast<const float*>(f.extended_data[0]);
      pending.insert(pending.end(), data, data + static_cast<std::size_t>(produced) * channels);
    } else {
      if (!ensure_resampler(f)) {
        error = "cannot convert the decoded samples";
        finished = true;
        return;
      }
      const int capacity = swr_get_out_samples(resampler.get(), f.nb_samples);
      pending.resize(start + static_cast<std::size_t>(std::max(capacity, 0)) * channels);
      auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + start);
      produced = swr_convert(resampler.get(), &out, capacity,
                             const_cast<const std::uint8_t**>(f.extended_data), f.nb_samples);
      if (produced < 0) {
        pending.resize(start);
        error = "cannot convert the decoded samples";
        finished = true;
        return;
      }
      pending.resize(start + static_cast<std::size_t>(produced) * channels);
    }
    next_frame_index = first + produced;

    if (exact_frames && first + produced > *exact_frames) {
      const std::int64_t keep = std::clamp<std::int64_t>(*exact_frames - first, 0, produced);
      pending.resize(start + static_cast<std::size_t>(keep) * channels);
      produced = static_cast<int>(keep);
    }
    if (seek_target) {
      const std::int64_t drop = std::clamp<std::int64_t>(*seek_target - first, 0, produced);
      pending.erase(
          pending.begin() + static_cast<std::ptrdiff_t>(start),
          pending.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(drop) * channels));
      if (drop < produced) seek_target.reset();
    }
  }

  output::PullResult pull(std::span<float> out) {
    const std::size_t channels = format.channels;
    const std::size_t wanted = out.size() - out.size() % channels;
    std::size_t written = 0;
    while (written < wanted) {
      if (pending_pos >= pending.size()) {
        if (finished) break;
        decode_more();
        continue;
      }
      const std::size_t n = std::min(wanted - written, pending.size() - pending_pos);
      std::memcpy(out.data() + written, pending.data() + pending_pos, n * sizeof(float));
      written += n;
      pending_pos += n;
    }
    if (written == 0 && error) return {0, error};
    return {written, written < wanted ? error : std::nullopt};
  }

  std::optional<std::string> seek(double position) {
    if (interrupted.load()) return "interrupted";
    if (!std::isfinite(position) || position < 0) position = 0;
    const auto rate = static_cast<double>(format.sample_rate);
    const double max_seconds = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 4) / rate;
    position = std::min(position, max_seconds);
    const auto target = static_cast<std::int64_t>(std::llround(position * rate));
    const auto from = static_cast<std::int64_t>(std::max(0.0, position - kSeekPreroll) * rate);
    const std::int64_t base = origin_pts == AV_NOPTS_VALUE ? 0 : origin_pts;
    const std::int64_t start = placement == Placement::counted ? 0 : from;
    const std::int64_t ts =
        base + av_rescale_q(start, AVRational{1, static_cast<int>(format.sample_rate)}, stream->time_base);
    io_error.clear();
    int r = av_seek_frame(input.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0)
      r = avformat_seek_file(input.get(), stream->index, std::numeric_limits<std::int64_t>::min(), ts, ts, 0);
    if (r < 0) return failure_text(r);
    avcodec_flush_buffers(codec.get());
    if (resampler) swr_init(resampler.get());
    pending.clear();
    pending_pos = 0;
    finished = false;
    error.reset();
    next_frame_index = start;
    seek_target = target;
    return std::nullopt;
  }
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::~Decoder() = default;

DecoderOpen Decoder::open(std::unique_ptr<ByteSource> source) {
  auto impl = std::make_unique<Impl>();
  impl->source = std::move(source);
  if (!impl->frame || !impl->packet) return DecoderOpen::failure("out of memory");
  if (auto error = impl->open()) return DecoderOpen::failure(*error);
  return std::unique_ptr<Decoder>(new Decoder(std::move(impl)));
}

output::SampleFormat Decoder::format() const {
  return impl_->format;
}

std::optional<double> Decoder::duration() const {
  const AVStream* s = impl_->stream;
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
    return static_cast<double>(s->duration) * av_q2d(s->time_base);
  const AVFormatContext* ctx = impl_->input.get();
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
    return static_cast<double>(ctx->duration) / AV_TIME_BASE;
  }
  return std::nullopt;
}

output::PullResult Decoder::pull(std::span<float> out) {
  return impl_->pull(out);
}

std::optional<std::string> Decoder::seek(double position) {
  return impl_->seek(position);
}

void Decoder::interrupt() {
  impl_->interrupted.store(true);
  impl_->source->interrupt();
}

}  // namespace nuvex::decode
