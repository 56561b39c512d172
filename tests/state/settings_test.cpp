// The settings: built-in defaults, overrides from the environment, and clear errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "state/http_clients.hpp"
#include "state/settings.hpp"

namespace nuvex::state {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// The built-in key file's text in Base64, the 152-character form of the setting.
constexpr const char* kBuiltinKeyBase64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjkyQkI5NTM0Q0REMDQ1NgpSV1JXQk4xTVU3a3JhU0dicmRh"
    "bEU0T2d6U3dHcGR1TXl0SjBleU8weER2enI5NWVSbEpvR092VAo=";

// Feeds load_settings from a map instead of the real environment, so a test sees only the
// variables it names. A name missing from the map reads as unset, which is not the same as set to
// an empty text.
Result<Settings, SettingsError> load(const Environment& env) {
  return load_settings([&env](std::string_view name) -> std::optional<std::string> {
    // The map's std::less<> allows a lookup by string_view without building a string first.
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

std::string temp_file(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::temp_directory_path() / name;
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // path is handed out. A file of the same name is overwritten.
  std::ofstream(path) << text;
  return path.string();
}

TEST(Settings, DefaultsStayOnThisMachine) {
  auto loaded = load({});
  ASSERT_TRUE(loaded.ok());
  const auto& s = loaded.value();
  EXPECT_EQ(s.lan_server_base(), "https://music.nuvex.lan:8443");
  EXPECT_EQ(s.lan_addresses[0].to_string(), "127.0.0.1");
  EXPECT_EQ(s.lan_addresses[1].to_string(), "127.0.0.2");
  EXPECT_EQ(s.cloud_api_base, "https://cloud.nuvex.invalid/api");
  EXPECT_EQ(s.update_endpoint, "https://updates.nuvex.invalid/desktop/latest.json");
  EXPECT_NE(s.local_ca_pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_NE(s.update_pubkey.find("minisign public key"), std::string::npos);
  EXPECT_TRUE(s.allowed_origins.empty());
  // The built-in certificate makes usable LAN clients.
  EXPECT_TRUE(make_lan_clients(s));
}

TEST(Settings, EveryValueCanBeReplaced) {
  // The built-in certificate is written to a file and read back, which gives the CA setting valid
  // content without a second certificate in the test.
  const std::string ca = load({}).value().local_ca_pem;
  auto loaded = load({{"NUVEX_LAN_HOST", "lan.nuvex.test"},
                      {"NUVEX_LAN_PORT", "18443"},
                      {"NUVEX_LAN_ADDRESSES", "127.0.0.3, 127.0.0.4"},
                      {"NUVEX_LAN_CA_FILE", temp_file("nuvex-settings-ca.pem", ca)},
                      {"NUVEX_CLOUD_API_BASE", "https://localhost:9443/api/"},
                      {"NUVEX_UPDATE_ENDPOINT", "https://localhost:9443/latest.json"},
                      {"NUVEX_UPDATE_PUBKEY", kBuiltinKeyBase64},
                      {"NUVEX_ALLOWED_ORIGINS", "http://localhost:5173, HTTP://127.0.0.1:4173/,"}});
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  const auto& s = loaded.value();
  EXPECT_EQ(s.lan_server_base(), "https://lan.nuvex.test:18443");
  EXPECT_EQ(s.lan_addresses[0].to_string(), "127.0.0.3");
  EXPECT_EQ(s.lan_addresses[1].to_string(), "127.0.0.4");
  EXPECT_EQ(s.local_ca_pem, ca);
  // The trailing slash of the given base is dropped.
  EXPECT_EQ(s.cloud_api_base, "https://localhost:9443/api");
  EXPECT_EQ(s.update_endpoint, "https://localhost:9443/latest.json");
  // A key given in Base64 is stored as given, not decoded.
  EXPECT_EQ(s.update_pubkey, kBuiltinKeyBase64);
  // Spaces after a comma, the upper-case scheme, the trailing slash and the empty entry behind the
  // last comma all disappear, which leaves two origins.
  EXPECT_EQ(s.allowed_origins, (std::vector<std::string>{"http://localhost:5173", "http://127.0.0.1:4173"}));
}

// One variable with a value that must be refused. The value is a std::string because some rows
// build theirs at run time.
struct BadCase {
  const char* name;
  const char* variable;
  std::string value;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadSetting : public ::testing::TestWithParam<BadCase> {};

// Only the one variable is set and the rest keep their defaults, so the error can come from
// nothing else.
TEST_P(BadSetting, IsAClearError) {
  auto loaded = load({{GetParam().variable, GetParam().value}});
  ASSERT_FALSE(loaded.ok());
  // rfind with position 0 matches only at the start, so this checks that the message begins with
  // the variable's name.
  EXPECT_EQ(loaded.error().message.rfind(GetParam().variable, 0), 0u)
      << "the message names the setting: " << loaded.error().message;
}

// The rows are evaluated when GoogleTest registers the tests, so temp_file has written its file
// before a test body runs. The names become part of the test names and must therefore be unique
// and made of letters and digits. Several rows sit right at a limit: port 0 is just below the
// valid range and 65536 just above the highest port, 65535, while the single address is one short
// of the two required.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSetting,
    ::testing::Values(
        BadCase{"AddressThatDoesNotParse", "NUVEX_LAN_ADDRESSES", "127.0.0.1,300.1.1.1"},
        BadCase{"OneAddressOnly", "NUVEX_LAN_ADDRESSES", "127.0.0.1"},
        BadCase{"Ipv6Address", "NUVEX_LAN_ADDRESSES", "127.0.0.1,::1"},
        BadCase{"UnreadableCaFile", "NUVEX_LAN_CA_FILE", "/nonexistent/nuvex-ca.pem"},
        BadCase{"CaFileWithoutCertificate", "NUVEX_LAN_CA_FILE",
                temp_file("nuvex-settings-not-ca.pem", "hello")},
        BadCase{"PortZero", "NUVEX_LAN_PORT", "0"}, BadCase{"PortTooLarge", "NUVEX_LAN_PORT", "65536"},
        BadCase{"PortNotANumber", "NUVEX_LAN_PORT", "84x"},
        BadCase{"HostWithSlash", "NUVEX_LAN_HOST", "music/lan"},
        BadCase{"CloudBaseNotAUrl", "NUVEX_CLOUD_API_BASE", "cloud.nuvex/api"},
        BadCase{"CloudBaseOtherScheme", "NUVEX_CLOUD_API_BASE", "ftp://cloud.nuvex/api"},
        BadCase{"UpdateEndpointNotAUrl", "NUVEX_UPDATE_ENDPOINT", "latest.json"},
        BadCase{"EmptyUpdateKey", "NUVEX_UPDATE_PUBKEY", "  "},
        BadCase{"UpdateKeyNotMinisign", "NUVEX_UPDATE_PUBKEY", "untrusted comment: x\nRWQ"},
        BadCase{"UpdateKeyBase64Cut", "NUVEX_UPDATE_PUBKEY", std::string(kBuiltinKeyBase64).substr(0, 100)},
        BadCase{"UpdateKeyOfAnotherKind", "NUVEX_UPDATE_PUBKEY",
                "untrusted comment: x\nUkQwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAwMDAw"},
        BadCase{"OriginWithPath", "NUVEX_ALLOWED_ORIGINS", "http://localhost:5173/app"}),
    [](const auto& p) { return std::string(p.param.name); });

// The PEM framing is intact but its content is no certificate. Setting the field directly goes
// round load_settings, so the refusal has to come from building the clients.
TEST(Settings, ACertificateThatDoesNotParseFailsTheLanClients) {
  Settings s = builtin_settings();
  s.local_ca_pem = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  EXPECT_FALSE(make_lan_clients(s));
}

}  // namespace
}  // namespace nuvex::state
