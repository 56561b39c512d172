#pragma once
// Release keys and signatures made at test time with minisign, as a release is signed.

#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_support/command_output.hpp"

namespace nuvex::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

struct SignOptions {
  bool legacy = false;
  std::string trusted_comment;  // minisign's own when empty: the time stamp and the file name
};

// A minisign key pair without a password, in `dir`.
class SigningKey {
 public:
  explicit SigningKey(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    const std::string made = command_output("minisign -G -f -W -p '" + public_file().string() + "' -s '" +
                                            secret_file().string() + "' </dev/null");
    if (!fs::exists(public_file())) throw std::runtime_error("minisign -G failed: " + made);
  }

  [[nodiscard]] fs::path public_file() const { return dir_ / "release.pub"; }
  [[nodiscard]] fs::path secret_file() const { return dir_ / "release.key"; }
  // The key file's text, as the setting holds it.
  [[nodiscard]] std::string public_text() const { return read_file(public_file()); }

  // The signature file's text for `file`, signed under the file's own name.
  [[nodiscard]] std::string signature_text(const fs::path& file, const SignOptions& options = {}) const {
    const fs::path signature = file.string() + ".minisig";
    std::string command = "minisign -S " + std::string(options.legacy ? "-l " : "") + "-s '" +
                          secret_file().string() + "' -m '" + file.string() + "' -x '" + signature.string() +
                          "'";
    if (!options.trusted_comment.empty()) command += " -t '" + options.trusted_comment + "'";
    const std::string said = command_output(command + " </dev/null");
    if (!fs::exists(signature)) throw std::runtime_error("minisign -S failed: " + said);
    std::string text = read_file(signature);
    fs::remove(signature);
    return text;
  }
  // The same in Base64, as a manifest carries it.
  [[nodiscard]] std::string signature(const fs::path& file, const SignOptions& options = {}) const {
    return base64(signature_text(file, options));
  }

 private:
  fs::path dir_;
};

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace nuvex::test
