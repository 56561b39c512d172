#pragma once
// Case-insensitive comparison of ASCII text, as header names are compared: inline, so that the
// many short names of each request and reply cost no call each.

#include <cstddef>
#include <string_view>

namespace nuvex {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace nuvex
