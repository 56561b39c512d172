#pragma once

#include <string>
#include <string_view>

namespace nuvex::updater {

// The UTF-8 text without Unicode white space (line breaks included) at either end.
std::string trim_unicode_space(std::string_view text);

}  // namespace nuvex::updater
