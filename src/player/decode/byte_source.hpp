#pragma once
// The bytes a decoder reads: a readable, seekable source (a file being downloaded, a file, memory).
// Used by one thread at a time: the opener while the decoder probes, then the decode-ahead thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nuvex::decode {

struct ByteRead {
  std::size_t bytes = 0;             // 0 with no error = the end of the data
  std::optional<std::string> error;  // e.g. "download failed"
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Reads up to buffer.size() bytes at the current position and moves past them. May block
  // until they have arrived.
  virtual ByteRead read(std::span<std::byte> buffer) = 0;

  // Moves to `position` bytes from the start. No value on success, else the error text.
  virtual std::optional<std::string> seek(std::uint64_t position) = 0;

  // The total size, when known now; must not block.
  virtual std::optional<std::uint64_t> size() = 0;

  // Whether a read at `position` would have to wait for data still to come (a download that
  // has not got there yet); must not block. While the decoder opens, it then keeps away from
  // the end (tags and lengths some containers look for there), so playback can start early.
  virtual bool would_wait_at(std::uint64_t position) {
    (void)position;
    return false;
  }

  // Makes a blocked read, and every later one, fail promptly. Called from another thread when
  // the decoder is dropped or interrupted.
  virtual void interrupt() {}
};

// Bytes held in memory, for tests and small inputs.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  ByteRead read(std::span<std::byte> buffer) override;
  std::optional<std::string> seek(std::uint64_t position) override;
  std::optional<std::uint64_t> size() override { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace nuvex::decode
