#pragma once
// RAII owner of a Brotli decoder state.

#include <brotli/decode.h>

#include <memory>

namespace nuvex::config {

struct BrotliDecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using BrotliDecoder = std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter>;

inline BrotliDecoder make_brotli_decoder() {
  return BrotliDecoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
}

}  // namespace nuvex::config
