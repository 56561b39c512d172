// Build-time generator: writes a C++ source that holds files as static data.
//   embed_assets tree --out FILE.cpp --namespace NS --function NAME --dir DIR
//     every regular file below DIR, Brotli-compressed, identical files stored once, as a
//     `const nuvex::config::EmbeddedAssetTable& NS::NAME()`
//   embed_assets raw --out FILE.cpp --namespace NS --function NAME --file PATH
//     one file's bytes unchanged, as a `std::span<const uint8_t> NS::NAME()`

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The command line as text. An empty string means the flag was not given; dir is used by tree mode
// only and file by raw mode only.
struct Options {
  std::string mode, out, name_space, function, dir, file;
};

std::optional<Options> parse_options(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options options;
  options.mode = argv[1];
  // Flags come in pairs after the mode, hence the start at 2 and the step of 2. A repeated flag
  // overrides the earlier one, and an unknown one refuses the whole command line.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--out")
      options.out = value;
    else if (key == "--namespace")
      options.name_space = value;
    else if (key == "--function")
      options.function = value;
    else if (key == "--dir")
      options.dir = value;
    else if (key == "--file")
      options.file = value;
    else
      return std::nullopt;
  }
  // Each mode must have its own source flag: tree with only --file is refused, as is raw with only
  // --dir.
  const bool tree = options.mode == "tree" && !options.dir.empty();
  const bool raw = options.mode == "raw" && !options.file.empty();
  if ((!tree && !raw) || options.out.empty() || options.name_space.empty() || options.function.empty()) {
    return std::nullopt;
  }
  return options;
}

std::optional<std::string> read_file(const fs::path& path) {
  // Opened at the end so that tellg gives the file's size; seekg then goes back to the start for
  // the one read that fills the string.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string content(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return std::nullopt;
  return content;
}

std::optional<std::string> brotli_compress(const std::string& input) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which the resize
  // below cuts the string to.
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// A C++ string literal for a path: printable ASCII as is, everything else as octal escapes.
std::string string_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Quotes and backslashes would break the literal, and "?" could form a trigraph. An octal
    // escape ends after three digits, so a digit that follows in the path is not drawn into it, as
    // it would be with a hex escape; a double quote becomes \042.
    if (c == '"' || c == '\\' || c == '?' || c < 0x20 || c > 0x7e) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  // C++ has no arrays of length zero, so empty content still gets one element, which is zero. The
  // real length is written separately, where the array is used.
  out << "const uint8_t " << name << "[" << std::max<size_t>(bytes.size(), 1) << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    // Through unsigned char first, so that byte 0xFF is written as 255 and not as a negative
    // number; the second cast makes the stream print a number instead of a character.
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  out << "\n};\n";
}

struct TreeFile {
  std::string key;  // "/" + path below the folder
  // Index into the list of distinct compressed contents, and the number in the generated array's
  // name: 3 means blob3.
  size_t blob = 0;
};

// Collects and sorts the paths, compresses each distinct content once, then writes the blobs
// before the entry table that refers to them. An unreadable or incompressible file ends the run
// with status 1, so the table never lacks a file silently.
int write_tree(const Options& options, std::ostream& out) {
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  // An error in opening or advancing ends the loop like a normal finish, so ec has to be checked
  // afterwards to tell the two apart.
  for (fs::recursive_directory_iterator it(options.dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // generic_string puts "/" between folders on every platform, which the lookup keys need.
    files.emplace_back("/" + fs::relative(it->path(), options.dir).generic_string(), it->path());
  }
  if (ec) {
    std::cerr << "embed_assets: cannot read " << options.dir << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());  // byte order, as the lookup's binary search expects

  std::map<std::string, size_t> blob_of_content;
  std::vector<std::string> blobs;
  std::vector<TreeFile> table;
  for (const auto& [key, path] : files) {
    auto content = read_file(path);
    if (!content) {
      std::cerr << "embed_assets: cannot read " << path << "\n";
      return 1;
    }
    // The uncompressed content is the key and the next free blob index the value. For files with
    // contents A, B, A the indices are 0, 1, 0, and only the first two are compressed. The index
    // is right only because each added content also pushes one blob.
    auto [it, added] = blob_of_content.try_emplace(*content, blobs.size());
    if (added) {
      auto compressed = brotli_compress(*content);
      if (!compressed) {
        std::cerr << "embed_assets: cannot compress " << path << "\n";
        return 1;
      }
      blobs.push_back(std::move(*compressed));
    }
    table.push_back({key, it->second});
  }

  out << "#include \"embedded_assets.hpp\"\n\nnamespace {\n";
  for (size_t i = 0; i < blobs.size(); ++i) write_bytes(out, "blob" + std::to_string(i), blobs[i]);
  // An empty folder gets no entries array, as it would have length zero; the table below is then
  // initialised with an empty span.
  if (!table.empty()) {
    out << "const nuvex::config::AssetEntry entries[] = {\n";
    for (const auto& file : table) {
      out << "  {" << string_literal(file.key) << ", {blob" << file.blob << ", " << blobs[file.blob].size()
          << "}},\n";
    }
    out << "};\n";
  }
  // The table is a static inside the generated function, so the reference it returns, and pointers
  // kept to it, stay valid while the program runs.
  out << "}  // namespace\n\nnamespace " << options.name_space << " {\n"
      << "const nuvex::config::EmbeddedAssetTable& " << options.function << "();\n"
      << "const nuvex::config::EmbeddedAssetTable& " << options.function << "() {\n"
      << "  static const nuvex::config::EmbeddedAssetTable table{" << (table.empty() ? "{}" : "entries")
      << "};\n  return table;\n}\n}\n";
  return 0;
}

int write_raw(const Options& options, std::ostream& out) {
  auto content = read_file(options.file);
  if (!content) {
    std::cerr << "embed_assets: cannot read " << options.file << "\n";
    return 1;
  }
  out << "#include <cstdint>\n#include <span>\n\nnamespace {\n";
  write_bytes(out, "bytes", *content);
  // The span takes its length from the content and not from the array, so an empty file gives an
  // empty span although the array holds one byte.
  out << "}  // namespace\n\nnamespace " << options.name_space << " {\n"
      << "std::span<const uint8_t> " << options.function << "();\n"
      << "std::span<const uint8_t> " << options.function << "() { return {bytes, " << content->size()
      << "}; }\n}\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: embed_assets tree|raw --out FILE --namespace NS --function NAME "
                 "(--dir DIR | --file PATH)\n";
    return 2;
  }
  // The whole source is built in memory first, so a failure while reading or compressing leaves
  // the existing output file untouched.
  std::ostringstream text;
  const int status = options->mode == "tree" ? write_tree(*options, text) : write_raw(*options, text);
  if (status != 0) return status;
  // Write through a temporary so an interrupted build never leaves half a source.
  const std::string temporary = options->out + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out) {
      std::cerr << "embed_assets: cannot write " << temporary << "\n";
      return 1;
    }
  }
  std::error_code ec;
  // The inner block has ended, so the stream is closed before its file is renamed. The temporary
  // lies beside the output, which lets the rename replace it in one step.
  fs::rename(temporary, options->out, ec);
  if (ec) {
    std::cerr << "embed_assets: cannot write " << options->out << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
