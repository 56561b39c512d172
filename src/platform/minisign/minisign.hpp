#pragma once
// minisign public keys and signatures, checked with libsodium's Ed25519 and BLAKE2b.
//
// A signature file has four lines: an untrusted comment, the signature line (the algorithm "ED",
// prehashed with BLAKE2b-512, or "Ed", legacy, over the bytes themselves; then the key id and 64
// signature bytes, all in Base64), the trusted comment, and the global signature over the
// signature bytes followed by the trusted comment. Only the trusted comment is signed.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/outcome.hpp"

namespace nuvex::platform::minisign {

using KeyId = std::array<unsigned char, 8>;
using SignatureBytes = std::array<unsigned char, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

// The key file's text ("untrusted comment: …" and the key line), the key line alone, or the
// Base64 of the key file's text.
Outcome<PublicKey> parse_public_key(std::string_view text);

enum class Algorithm { prehashed, legacy };

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  SignatureBytes signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  SignatureBytes global_signature{};
};

// The Base64 of a signature file's text.
Outcome<Signature> parse_signature(std::string_view base64_text);

// Checks one package against its signature while its bytes go by. Not thread-safe.
class PackageVerifier {
 public:
  // Fails when the signature was made with another key.
  static Outcome<PackageVerifier> create(const PublicKey& key, Signature signature);
  PackageVerifier(PackageVerifier&&) noexcept;
  PackageVerifier& operator=(PackageVerifier&&) noexcept;
  ~PackageVerifier();

  // A legacy signature covers the bytes themselves, so it needs the whole package at the end.
  [[nodiscard]] bool needs_whole_package() const;
  // The next bytes of the package, in order.
  void update(std::span<const unsigned char> bytes);
  // The verified trusted comment, or why the package or its comment does not hold. For a legacy
  // signature `whole_package` holds every byte; otherwise it is not looked at.
  Outcome<std::string> finish(std::span<const unsigned char> whole_package = {});

 private:
  struct State;
  explicit PackageVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace nuvex::platform::minisign
