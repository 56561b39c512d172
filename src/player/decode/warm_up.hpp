#pragma once
// Does once, ahead, what FFmpeg otherwise does on the first track played: loading its probing,
// demuxing, decoding and resampling code, and building the tables of the common codecs. The
// first track then opens as quickly as the ones after it.

namespace nuvex::decode {

// Any thread, also while decoders are in use; keeps nothing. Takes a few milliseconds. Returns
// whether its sample track went through the decoder and the resampler.
bool warm_up_decoding() noexcept;

}  // namespace nuvex::decode
