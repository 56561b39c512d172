#pragma once
// Header fields as a test sees them on the wire: in order, names as written.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvex::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of `name` (in any case), or nothing.
std::optional<std::string> first_value(const HeaderList& headers, std::string_view name);
// Every value of `name`, in order.
std::vector<std::string> all_values(const HeaderList& headers, std::string_view name);

}  // namespace nuvex::test
