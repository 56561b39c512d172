#pragma once
// The web build's files, Brotli-compressed into the program at build time. The table is
// static data made by the generator; lookups decode on every call and cache nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvex::config {

struct AssetEntry {
  std::string_view path;            // below the web build's folder, beginning with "/"
  std::span<const uint8_t> stored;  // Brotli stream; identical files share one blob
};

// Entries sorted by path (byte order), so a lookup is a binary search.
struct EmbeddedAssetTable {
  std::span<const AssetEntry> entries;
};

// The decoded bytes of the entry at exactly `path`, or none (also when it fails to decode).
std::optional<std::vector<uint8_t>> asset_lookup(const EmbeddedAssetTable& table, std::string_view path);

// Every entry, in table order.
std::span<const AssetEntry> asset_list(const EmbeddedAssetTable& table);

struct ResolvedAsset {
  std::string path;  // the entry that answered
  std::vector<uint8_t> bytes;
};

// Serves a request path of the web application's origin: P, P + ".html", P + "/index.html",
// then "/index.html". None when all four miss.
std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssetTable& table, std::string_view request_path);

// The table built into the program from the web build.
const EmbeddedAssetTable& web_assets();

}  // namespace nuvex::config
