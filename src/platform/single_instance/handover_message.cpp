/*
 * Packs a launch's working folder and arguments into one string and unpacks it again, refusing the
 * whole message if any part is cut short.
 */
#include "platform/single_instance/handover_message.hpp"

#include <cstdint>

namespace nuvex::platform {
namespace {

constexpr std::string_view kMagic = "NUVEX1";

void put(std::string& out, const std::string& text) {
  const auto size = static_cast<uint32_t>(text.size());
  // Lowest byte first, whatever the machine's own order: a size of 300 goes out as 2c 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((size >> shift) & 0xff);
  out += text;
}

std::optional<std::string> take(const std::string& bytes, size_t& at) {
  // `at` stays within the string, so the subtraction cannot wrap, and no sum with an untested size
  // is needed.
  if (bytes.size() - at < 4) return std::nullopt;
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    size |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)])) << (8 * i);
  }
  at += 4;
  if (bytes.size() - at < size) return std::nullopt;
  std::string text = bytes.substr(at, size);
  at += size;
  return text;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  std::string out(kMagic);
  put(out, handover.cwd);
  for (const auto& arg : handover.args) put(out, arg);
  return out;
}

std::optional<Handover> decode_handover(const std::string& bytes) {
  if (bytes.size() > kMaxHandoverBytes || bytes.compare(0, kMagic.size(), kMagic) != 0) {
    return std::nullopt;
  }
  size_t at = kMagic.size();
  Handover handover;
  auto cwd = take(bytes, at);
  if (!cwd) return std::nullopt;
  handover.cwd = std::move(*cwd);
  // The arguments carry no count: they run to the end, and none is valid too.
  while (at < bytes.size()) {
    auto arg = take(bytes, at);
    if (!arg) return std::nullopt;
    handover.args.push_back(std::move(*arg));
  }
  return handover;
}

}  // namespace nuvex::platform
