/*
 * Checks embedded assets from two sides: a fixture table against the files on disk, and small
 * tables built in memory whose entries are damaged on purpose. asset_lookup takes one exact key
 * and gives the decoded bytes or nothing, while resolve_asset tries several keys made from a
 * request and also reports which one it served. NUVEX_FIXTURE_DIR must name the folder whose files
 * the fixture table holds, since the two are compared file by file.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "embedded_assets.hpp"
#include "mime_types.hpp"

namespace nuvex::test {
const config::EmbeddedAssetTable& fixture_assets();
}

namespace nuvex::config {
namespace {

namespace fs = std::filesystem;

// Opens at the end so that tellg gives the size, then rewinds to read. The file must exist: a
// failed open makes tellg return -1, which the cast would turn into a huge size.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(EmbeddedAssets, EveryFixtureFileComesBackByteForByte) {
  const fs::path root = NUVEX_FIXTURE_DIR;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys use forward slashes and a leading one, so edge/index.html under the root becomes
    // "/edge/index.html".
    const std::string key = "/" + fs::relative(entry.path(), root).generic_string();
    auto decoded = asset_lookup(test::fixture_assets(), key);
    ASSERT_TRUE(decoded.has_value()) << key;
    EXPECT_EQ(*decoded, read_file(entry.path())) << key;
  }
  // The loop shows that each file has an entry; equal counts then rule out entries with no file
  // behind them.
  EXPECT_EQ(files, asset_list(test::fixture_assets()).size());
  // The fixture holds the cases that matter for chunked decoding.
  EXPECT_EQ(asset_lookup(test::fixture_assets(), "/empty.txt")->size(), 0u);
  EXPECT_GT(asset_lookup(test::fixture_assets(), "/assets/big.js")->size(), 4096u);
  EXPECT_GT(read_file(root / "ghost.png").size(), 4096u);
}

TEST(EmbeddedAssets, IdenticalFilesShareOneStoredBlob) {
  const config::AssetEntry* first = nullptr;
  const config::AssetEntry* second = nullptr;
  for (const auto& entry : asset_list(test::fixture_assets())) {
    if (entry.path == "/ghost.png") first = &entry;
    if (entry.path == "/edge/resources/ghost.png") second = &entry;
  }
  ASSERT_TRUE(first && second);
  // Comparing addresses, not contents, is what proves a single stored copy; two equal copies would
  // differ here.
  EXPECT_EQ(first->stored.data(), second->stored.data());
  EXPECT_EQ(first->stored.size(), second->stored.size());
}

TEST(EmbeddedAssets, ListIsInPathOrder) {
  const auto entries = asset_list(test::fixture_assets());
  // Strictly less, so a path listed twice fails as well as one out of order.
  for (size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].path, entries[i].path);
}

struct ResolveCase {
  std::string request;
  std::string served;
};

TEST(EmbeddedAssets, ResolverFallsBackInOrder) {
  // The last row shows that a trailing slash is kept: "/edge/" leads to "/edge/.html" and
  // "/edge//index.html", neither of which exists, so the main page is served instead of the edge
  // one.
  const std::vector<ResolveCase> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index", "/index.html"},                // P + ".html"
      {"/edge", "/edge/index.html"},            // P + "/index.html"
      {"edge/index.html", "/edge/index.html"},  // a key always begins with "/"
      {"/ghost.png", "/ghost.png"},
      {"/library/artists", "/index.html"},  // a view name: the last fallback
      {"/INDEX.html", "/index.html"},       // exact match only, then the last fallback
      {"/edge/", "/index.html"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_asset(test::fixture_assets(), c.request);
    ASSERT_TRUE(resolved.has_value()) << c.request;
    EXPECT_EQ(resolved->path, c.served) << c.request;
  }
  // The loop compares only paths; this also checks that the bytes belong to the path reported.
  EXPECT_EQ(text(resolve_asset(test::fixture_assets(), "/edge")->bytes),
            text(read_file(fs::path(NUVEX_FIXTURE_DIR) / "edge/index.html")));
}

std::vector<uint8_t> compress(const std::string& input) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  // An in-out value: the buffer's capacity going in, the number of bytes written coming out, which
  // the resize then trims to.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const uint8_t*>(input.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, EntryThatDoesNotDecodeIsAMiss) {
  const std::string page(6000, 'x');
  const auto good = compress(page);
  const std::vector<uint8_t> garbage = {0xff, 0xfe, 0xfd, 0x00, 0x13};
  // Half a valid stream, so the decoder runs out of input before the end.
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  // A complete stream with one byte left over. It would decode to the full page, yet must still
  // count as a miss.
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0x00);

  const AssetEntry entries[] = {
      {"/garbage.js", garbage},
      {"/index.html", good},
      {"/trailing.js", trailing},
      {"/truncated.js", truncated},
  };
  const EmbeddedAssetTable table{entries};
  EXPECT_EQ(text(*asset_lookup(table, "/index.html")), page);
  for (const char* path : {"/garbage.js", "/truncated.js", "/trailing.js"}) {
    EXPECT_FALSE(asset_lookup(table, path).has_value()) << path;
    // The resolver goes on to its next candidate.
    EXPECT_EQ(resolve_asset(table, path)->path, "/index.html") << path;
  }
  // Only the first entry, "/garbage.js", is kept, so even the last fallback finds no "/index.html"
  // and the resolver returns nothing.
  const EmbeddedAssetTable broken_index{std::span(entries, 1)};
  EXPECT_FALSE(resolve_asset(broken_index, "/").has_value());
}

// Two rows are easy to break: "/LOGO.PNG" needs a match that ignores case, and in "/a.b/readme"
// the dot belongs to a folder, so the file has no extension.
TEST(MimeTypes, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-81N6fjUS.js", "text/javascript; charset=utf-8"},
      {"/assets/index-NF2Ffdtn.css", "text/css; charset=utf-8"},
      {"/edge/manifest.json", "application/json"},
      {"/ghost.png", "image/png"},
      {"/LOGO.PNG", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/edge", "application/octet-stream"},
      {"/a.b/readme", "application/octet-stream"},
      {"/archive.xyz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace nuvex::config
