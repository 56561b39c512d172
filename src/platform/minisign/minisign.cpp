/*
 * Reads minisign keys and signatures from text, then checks a package in two steps: the signature
 * over the package, and the global signature over the trusted comment. The parsers turn Base64
 * into fixed-size fields and check only their form. PackageVerifier::create() matches the key ids,
 * update() hashes the bytes as they arrive, and finish() gives the verdict; before that, nothing
 * in a signature is proven, its trusted comment included.
 */
#include "platform/minisign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace nuvex::platform::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm letters, eight id bytes and the key make 42 bytes. The copies in the parsers rely
// on this layout: the id starts at 2, the rest at 10.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

bool sodium_ready() {
  // Safe to call from any thread, any number of times.
  return sodium_init() >= 0;
}

// The buffer is a little larger than needed: 56 characters get 45 bytes for a result of 42.
// Because `end` is passed, libsodium stops at the first foreign character and still reports
// success, so the comparison with the end of the text is what refuses leftovers.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// A newline after the last line adds no empty entry, so four lines count as four with or without
// it. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The key line: "Ed", the key id and the Ed25519 key, in Base64.
Outcome<PublicKey> parse_key_line(std::string_view line) {
  const auto bytes = decode_base64(trim_line(line));
  if (!bytes) return Outcome<PublicKey>::failure("the key line is not Base64");
  if (bytes->size() != kKeyBytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return Outcome<PublicKey>::failure("the key line does not hold an Ed25519 key");
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

// The key file: an optional untrusted comment line, then the key line.
Outcome<PublicKey> parse_key_file(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split_lines(text)) {
    // Blank lines are skipped, so they do not count against the single key line required below.
    if (!trim_line(line).empty()) lines.push_back(line);
  }
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  // Just the key line may remain: an empty file and one with further lines both fail here.
  if (lines.size() != 1) return Outcome<PublicKey>::failure("not a minisign public key");
  return parse_key_line(lines.front());
}

}  // namespace

Outcome<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return Outcome<PublicKey>::failure("libsodium cannot start");
  // Newlines at the end go first, or a lone key line ending in one would be taken for a whole
  // file. For blank text find_last_not_of() returns npos, and npos + 1 wraps to 0, which gives an
  // empty view.
  const auto trimmed = trim_line(text.substr(0, text.find_last_not_of(" \t\r\n") + 1));
  if (trimmed.find('\n') != std::string_view::npos || trimmed.starts_with(kUntrustedPrefix)) {
    return parse_key_file(trimmed);
  }
  // One line: the key line itself, or the Base64 of the whole key file.
  auto key = parse_key_line(trimmed);
  if (key) return key;
  const auto file = decode_base64(trimmed);
  // Not Base64 at all, so the error of the first attempt stands.
  if (!file) return key;
  // The temporary text lives until the call returns, and the key holds copies of its bytes, so no
  // view is left behind.
  return parse_key_file(as_text(*file));
}

Outcome<Signature> parse_signature(std::string_view base64_text) {
  using Result = Outcome<Signature>;
  if (!sodium_ready()) return Result::failure("libsodium cannot start");
  const auto file = decode_base64(trim_line(base64_text));
  if (!file) return Result::failure("the signature is not Base64");
  // Needs a name of its own: `lines` points into it for the rest of the function.
  const std::string text = as_text(*file);
  auto lines = split_lines(text);
  if (lines.size() != 4) return Result::failure("the signature does not have its four lines");
  if (!lines[0].starts_with(kUntrustedPrefix))
    return Result::failure("the signature has no untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return Result::failure("the signature has no trusted comment");

  const auto signature_line = decode_base64(trim_line(lines[1]));
  if (!signature_line || signature_line->size() != kSignatureLineBytes) {
    return Result::failure("the signature line is malformed");
  }
  Signature signature;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature_line->data()), 2);
  // The two algorithms differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    signature.algorithm = Algorithm::prehashed;
  } else if (algorithm == "Ed") {
    signature.algorithm = Algorithm::legacy;
  } else {
    return Result::failure("the signature uses an unknown algorithm");
  }
  std::copy_n(signature_line->begin() + 2, signature.key_id.size(), signature.key_id.begin());
  std::copy_n(signature_line->begin() + 10, signature.signature.size(), signature.signature.begin());

  auto trusted = lines[2].substr(kTrustedPrefix.size());
  // Only the line ending is cut. Spaces at the end are part of the signed comment, and trimming
  // them would make the global signature fail in finish().
  if (trusted.ends_with('\r')) trusted.remove_suffix(1);
  signature.trusted_comment = std::string(trusted);
  const auto global = decode_base64(trim_line(lines[3]));
  if (!global || global->size() != signature.global_signature.size()) {
    return Result::failure("the global signature is malformed");
  }
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

// update() feeds the hash and finish() closes it. For a legacy signature it is set up but not
// used.
struct PackageVerifier::State {
  PublicKey key;
  Signature signature;
  crypto_generichash_state hash{};
};

PackageVerifier::PackageVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, as unique_ptr needs that to delete it. A verifier that
// was moved from has no state left and may only be assigned to or destroyed.
PackageVerifier::PackageVerifier(PackageVerifier&&) noexcept = default;
PackageVerifier& PackageVerifier::operator=(PackageVerifier&&) noexcept = default;
PackageVerifier::~PackageVerifier() = default;

Outcome<PackageVerifier> PackageVerifier::create(const PublicKey& key, Signature signature) {
  using Result = Outcome<PackageVerifier>;
  if (!sodium_ready()) return Result::failure("libsodium cannot start");
  // Gives an early and clear error. The id is only a label, so a match proves nothing until
  // finish() has checked the signature.
  if (signature.key_id != key.key_id) return Result::failure("the package was signed with another key");
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = std::move(signature);
  // BLAKE2b mixes the output length into its result, so this length must equal the one finish()
  // asks for.
  if (crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX) != 0) {
    return Result::failure("cannot start the package hash");
  }
  return PackageVerifier(std::move(state));
}

bool PackageVerifier::needs_whole_package() const {
  return state_->signature.algorithm == Algorithm::legacy;
}

void PackageVerifier::update(std::span<const unsigned char> bytes) {
  // Legacy bytes are not kept here; the caller has to collect them and pass them to finish().
  if (needs_whole_package()) return;
  crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

// Call it once, after the last update(), because it closes the hash.
Outcome<std::string> PackageVerifier::finish(std::span<const unsigned char> whole_package) {
  using Result = Outcome<std::string>;
  const auto& signature = state_->signature;
  const unsigned char* key = state_->key.key.data();
  bool valid = false;
  if (needs_whole_package()) {
    valid = crypto_sign_verify_detached(signature.signature.data(), whole_package.data(),
                                        whole_package.size(), key) == 0;
  } else {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    valid = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key) == 0;
  }
  if (!valid) return Result::failure("the signature does not match the package");

  // Putting the signature bytes in front ties the comment to this one signature: a comment copied
  // from another package's signature does not pass.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key) != 0) {
    return Result::failure("the signature's trusted comment does not match");
  }
  return signature.trusted_comment;
}

}  // namespace nuvex::platform::minisign
