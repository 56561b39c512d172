/*
 * Serves reads and seeks from memory through one shared position that never passes the end, so
 * neither reports an error.
 */
#include "player/decode/byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace nuvex::decode {

ByteRead MemoryByteSource::read(std::span<std::byte> buffer) {
  const std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
  if (n > 0) std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return {n, std::nullopt};
}

std::optional<std::string> MemoryByteSource::seek(std::uint64_t position) {
  // Clamped before narrowing: with 10 bytes, seeking to 50 gives 10, and the next read returns 0
  // bytes, the end.
  pos_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, bytes_.size()));
  return std::nullopt;
}

}  // namespace nuvex::decode
