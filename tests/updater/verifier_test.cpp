// minisign signatures made by minisign itself, checked as the update task checks a package.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/minisign/minisign.hpp"
#include "support/release_signing.hpp"
#include "updater/package_download.hpp"

namespace nuvex::test {
namespace {

namespace minisign = platform::minisign;

// Two key pairs and one package are made once and only read by the tests. The second key exists to
// sign the same package with a key the verifier was not given.
class Verifier : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("nuvex-verifier-" + std::to_string(getpid())));
    fs::remove_all(*root_);
    key_ = new SigningKey(*root_ / "key");
    other_key_ = new SigningKey(*root_ / "other");
    package_ = new fs::path(*root_ / "nuvex-music-0.7.1-setup.run");
    std::string bytes;
    // The pattern is the same in every run and repeats every 251 bytes, as in 0, 7, 14 up to 245
    // and then 1. An odd period does not line up with power-of-two block sizes, so a misplaced
    // block shows up as different bytes.
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 % 251);
    write_file(*package_, bytes);
  }
  static void TearDownTestSuite() {
    // Has to come before root_ is deleted, since it reads the path.
    fs::remove_all(*root_);
    delete package_;
    delete other_key_;
    delete key_;
    delete root_;
  }

  // Checks `bytes` in uneven pieces, as they arrive from the network; the trusted comment or why not.
  static platform::Outcome<std::string> verify(const std::string& key_text,
                                               const std::string& signature_base64,
                                               const std::string& bytes) {
    // The prefixes "key: " and "signature: " tell a parsing failure from a failed verification,
    // which has none, and the "truncated" case below relies on that.
    auto key = minisign::parse_public_key(key_text);
    if (!key) return platform::Outcome<std::string>::failure("key: " + key.error());
    auto signature = minisign::parse_signature(signature_base64);
    if (!signature) return platform::Outcome<std::string>::failure("signature: " + signature.error());
    auto verifier = minisign::PackageVerifier::create(*key, std::move(signature).value());
    if (!verifier) return platform::Outcome<std::string>::failure(verifier.error());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Pieces grow as 1, 4, 13, 40, 121 and so on, wrapping at 65521, so 100000 bytes arrive in 14
    // updates. The added 1 keeps a piece from being empty, which would stop the loop from
    // advancing, and std::min cuts the last one to the bytes left.
    for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 65521 + 1) {
      verifier.value().update({data + at, std::min(piece, bytes.size() - at)});
    }
    // The whole package is passed again because a legacy signature covers the file itself, while a
    // prehashed one covers only its hash.
    return verifier.value().finish({data, bytes.size()});
  }

  static inline fs::path* root_ = nullptr;
  static inline SigningKey* key_ = nullptr;
  static inline SigningKey* other_key_ = nullptr;
  static inline fs::path* package_ = nullptr;
};

// The signature file's lines changed by `edit`, in Base64.
std::string edited(const std::string& signature_text,
                   const std::function<void(std::vector<std::string>&)>& edit) {
  // The lines are the untrusted comment, the signature, the trusted comment and the signature over
  // that comment, at indexes 0 to 3.
  auto lines = lines_of(signature_text);
  edit(lines);
  return base64(joined(lines));
}

std::string decode_line(const std::string& line) {
  // Decoded Base64 is shorter than its text, so a buffer of the line's length is enough: the 100
  // characters of a signature line give 74 bytes. The line must be valid, as the decoder's result
  // is not checked.
  std::string bytes(line.size(), '\0');
  std::size_t size = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), line.data(), line.size(),
                    nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(size);
  return bytes;
}

TEST_F(Verifier, PackagesAndTheirSignatures) {
  const std::string bytes = read_file(*package_);
  const std::string prehashed = key_->signature_text(*package_);
  const std::string legacy = key_->signature_text(*package_, {.legacy = true, .trusted_comment = {}});
  std::string flipped = bytes;
  // A single changed bit in the middle, at index 50000, leaves the length the same, so only the
  // content can give it away.
  flipped[flipped.size() / 2] ^= 0x01;
  struct Case {
    std::string name;
    std::string signature;  // Base64
    std::string bytes;
    std::optional<std::string> error;  // part of the failure text; none when it holds
  };
  // The untrusted comment is covered by no signature, so changing it must still pass. The trusted
  // comment is covered by the fourth line, so changing it must fail although the package itself
  // still matches.
  const std::vector<Case> cases = {
      {"prehashed", base64(prehashed), bytes, std::nullopt},
      {"legacy", base64(legacy), bytes, std::nullopt},
      {"untrusted comment altered", edited(prehashed, [](auto& l) { l[0] = "untrusted comment: anything"; }),
       bytes, std::nullopt},
      {"a byte flipped", base64(prehashed), flipped, "does not match the package"},
      {"a byte flipped, legacy", base64(legacy), flipped, "does not match the package"},
      {"another key", other_key_->signature(*package_), bytes, "another key"},
      {"key id altered",
       edited(prehashed,
              [](auto& l) {
                std::string line = decode_line(l[1]);
                // The first two bytes name the algorithm and the key id follows, so index 2 is the
                // id's first byte. The signature proper is untouched, and the id alone must cause
                // the refusal.
                line[2] ^= 0x01;
                l[1] = base64(line);
              }),
       bytes, "another key"},
      {"trusted comment altered",
       edited(prehashed,
              [](auto& l) { l[2] = "trusted comment: timestamp:1\tfile:nuvex-music-9.9.9-setup.run"; }),
       bytes, "trusted comment does not match"},
      {"garbage", "not base64 at all!", bytes, "not Base64"},
      {"truncated", base64(prehashed).substr(0, 120), bytes, "signature: "},
      {"three lines", edited(prehashed, [](auto& l) { l.pop_back(); }), bytes, "four lines"},
  };
  for (const auto& c : cases) {
    auto outcome = verify(key_->public_text(), c.signature, c.bytes);
    if (!c.error) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
      EXPECT_TRUE(updater::names_installer(*outcome, "nuvex-music-0.7.1-setup.run"))
          << c.name << ": " << *outcome;
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_NE(outcome.error().find(*c.error), std::string::npos) << c.name << ": " << outcome.error();
    }
  }
}

TEST_F(Verifier, TheTrustedCommentMustNameTheOfferedInstaller) {
  const std::string bytes = read_file(*package_);
  const auto comment = verify(key_->public_text(), key_->signature(*package_), bytes);
  ASSERT_TRUE(comment) << comment.error();
  EXPECT_TRUE(updater::names_installer(*comment, "nuvex-music-0.7.1-setup.run"));
  // An older signed installer offered as 0.8.0.
  EXPECT_FALSE(updater::names_installer(*comment, "nuvex-music-0.8.0-setup.run"));
  // The name has to match to its end: a longer name that merely begins with the expected one is
  // refused.
  EXPECT_FALSE(
      updater::names_installer("file:nuvex-music-0.8.0-setup.run.old", "nuvex-music-0.8.0-setup.run"));
  EXPECT_TRUE(updater::names_installer("file:nuvex-music-0.8.0-setup.run", "nuvex-music-0.8.0-setup.run"));
}

TEST_F(Verifier, TheKeyInBothFormsAndKeysThatDoNotParse) {
  const std::string text = key_->public_text();
  const std::string key_line = lines_of(text)[1];
  const auto expected = minisign::parse_public_key(text);
  ASSERT_TRUE(expected) << expected.error();
  const auto encoded = base64(text);
  // 152 characters are 38 groups of three bytes, so the key text is 112 to 114 bytes long. A
  // different comment line in the key would change this number.
  EXPECT_EQ(encoded.size(), 152u);
  // The whole text in Base64, the key line alone, and both long forms with stray blanks or
  // newlines around them must all give the same key and id.
  for (const std::string& form : {encoded, key_line, text + "\n\n", "  " + encoded + "\n"}) {
    const auto parsed = minisign::parse_public_key(form);
    ASSERT_TRUE(parsed) << form << ": " << parsed.error();
    EXPECT_EQ(parsed->key, expected->key) << form;
    EXPECT_EQ(parsed->key_id, expected->key_id) << form;
  }
  // The cuts at 100 and 40 characters are multiples of four, so they still decode, to 75 and 30
  // bytes. Refusing them therefore takes a look at the decoded content, and the text with a second
  // key line must fail as well.
  for (const std::string& bad :
       {std::string(), std::string("untrusted comment: only a comment\n"), encoded.substr(0, 100),
        key_line.substr(0, 40), text + key_line + "\n", base64("untrusted comment: x\nnot a key\n")}) {
    EXPECT_FALSE(minisign::parse_public_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace nuvex::test
