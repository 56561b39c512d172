/*
 * Strips Unicode white space from both ends of a UTF-8 string. Each pass isolates one character at
 * the front or the back, decodes it and removes it if it is white space. Bytes that do not decode
 * stop the trimming on that side and stay in the text.
 */
#include "updater/unicode_trim.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace nuvex::updater {
namespace {

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(unsigned char byte) {
  // Continuation bytes have the form 10xxxxxx.
  return (byte & 0xC0) == 0x80;
}

// The code point encoded by exactly `bytes`, or none when they are not one well-formed sequence.
std::optional<char32_t> decode(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1, value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Requires an exact fit, so a cut-off character or one with stray bytes behind it is not
  // decoded.
  if (bytes.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!is_continuation(byte)) return std::nullopt;
    // Each further byte adds six bits. For E3 80 80 the lead gives 3, then 0xC0, then 0x3000, the
    // ideographic space.
    value = (value << 6) | (byte & 0x3F);
  }
  return value;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A byte that cannot start a sequence counts as one byte, which decode then rejects.
  return 1;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    // The lead byte may promise more bytes than are left, hence the limit to the text's size.
    const auto length = std::min(sequence_length(static_cast<unsigned char>(text.front())), text.size());
    const auto c = decode(text.substr(0, length));
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    // Steps back over at most three continuation bytes to the presumed lead byte, as a UTF-8
    // character has at most four bytes. For text ending in C2 A0 it moves from A0 to C2, and
    // decode gives 0xA0, a no-break space.
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
      --start;
    const auto c = decode(text.substr(start));
    if (!c || !is_white_space(*c)) break;
    text.remove_suffix(text.size() - start);
  }
  return std::string(text);
}

}  // namespace nuvex::updater
