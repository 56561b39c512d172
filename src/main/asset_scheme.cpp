/*
 * Adapts the embedded asset lookup to the callback that answers page requests.
 */
#include "main/asset_scheme.hpp"

#include "mime_types.hpp"

namespace nuvex::shell {

platform::SchemeHandler asset_scheme_handler(const config::EmbeddedAssetTable& table) {
  // The table is captured by reference, so it must outlive the returned handler.
  return [&table](std::string_view path) -> std::optional<platform::SchemeReply> {
    auto asset = config::resolve_asset(table, path);
    if (!asset) return std::nullopt;
    return platform::SchemeReply{std::move(asset->bytes), std::string(config::mime_type_for(asset->path))};
  };
}

}  // namespace nuvex::shell
