#pragma once

#include "embedded_assets.hpp"
#include "platform/webview/application.hpp"

namespace nuvex::shell {

// Serves the web application's origin from the embedded table, with the resolver's fallbacks.
platform::SchemeHandler asset_scheme_handler(const config::EmbeddedAssetTable& table);

}  // namespace nuvex::shell
