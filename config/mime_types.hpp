#pragma once

#include <string_view>

namespace nuvex::config {

// The content type for a file path, by its extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace nuvex::config
