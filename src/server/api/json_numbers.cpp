/*
 * Formats floats and doubles as JSON text through one shared template, and builds arrays from it.
 */
#include "server/api/json_numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace nuvex::server::api {
namespace {

// Works on the caller's own type: 0.1f comes out as 0.1, but widened to double first it would be
// 0.10000000149011612.
template <typename Float>
void append_shortest(std::string& out, Float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room.
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  out += text;
  // Text with an exponent, such as 1e+20, must stay as it is, because 1e+20.0 is not valid JSON.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

void append_json_number(std::string& out, double value) {
  append_shortest(out, value);
}

void append_json_number(std::string& out, float value) {
  append_shortest(out, value);
}

std::string json_number_list(std::span<const float> values) {
  std::string out;
  out.reserve(values.size() * 12 + 2);
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ',';
    append_json_number(out, values[i]);
  }
  out += ']';
  return out;
}

}  // namespace nuvex::server::api
