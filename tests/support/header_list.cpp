/*
 * Looks up header fields in a plain ordered list, comparing names without regard to case and
 * copying values out, so results do not depend on the list's lifetime.
 */
#include "support/header_list.hpp"

#include <boost/beast/core/string.hpp>

namespace nuvex::test {

std::optional<std::string> first_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> all_values(const HeaderList& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) out.push_back(v);
  }
  return out;
}

}  // namespace nuvex::test
