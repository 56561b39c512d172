/*
 * Answers requests for the embedded web files. resolve_asset turns a request path into candidate
 * keys and tries them in order with asset_lookup, which finds an entry by binary search and
 * unpacks it with brotli_decode. A failed decode comes back as none, so a damaged entry counts as
 * a miss and the next candidate is tried.
 */
#include "embedded_assets.hpp"

#include <algorithm>
#include <array>

#include "brotli_decoder.hpp"

namespace nuvex::config {
namespace {

constexpr size_t kChunk = 4096;

std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> stored) {
  auto decoder = make_brotli_decoder();
  if (!decoder) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(stored.size());
  std::array<uint8_t, kChunk> buffer{};
  size_t offset = 0;
  for (;;) {
    // Feed at most one chunk of input at a time.
    size_t available_in = std::min(kChunk, stored.size() - offset);
    const uint8_t* next_in = stored.data() + offset;
    // Only what the decoder consumed is added to offset, so bytes it leaves are offered again. A
    // 10000-byte entry goes in as 4096, 4096 and 1808 bytes.
    const size_t fed = available_in;
    BrotliDecoderResult result;
    do {
      size_t available_out = buffer.size();
      uint8_t* next_out = buffer.data();
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.insert(out.end(), buffer.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += fed - available_in;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Trailing bytes after the stream mean the entry is damaged.
      if (offset != stored.size()) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Needs more input.
    if (offset >= stored.size()) return std::nullopt;  // truncated
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> asset_lookup(const EmbeddedAssetTable& table, std::string_view path) {
  const auto& entries = table.entries;
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  // lower_bound gives the first path not below the wanted one, which may be a different path or
  // the end.
  if (it == entries.end() || it->path != path) return std::nullopt;
  return brotli_decode(it->stored);
}

std::span<const AssetEntry> asset_list(const EmbeddedAssetTable& table) {
  return table.entries;
}

std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssetTable& table, std::string_view request_path) {
  std::string key(request_path.empty() ? "index.html" : request_path);
  if (key.front() != '/') key.insert(key.begin(), '/');
  // For "settings" these are /settings, /settings.html, /settings/index.html and /index.html, so
  // an unknown page gets the start page. Each candidate is a copy, so it can be moved into the
  // result.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = asset_lookup(table, candidate)) {
      return ResolvedAsset{std::move(candidate), std::move(*bytes)};
    }
  }
  return std::nullopt;
}

}  // namespace nuvex::config
