/*
 * Starts from the built-in values and lets each variable that the lookup finds replace its own
 * setting. The helpers turn raw text into checked values, and the first bad one ends the load with
 * an error naming its variable, so a caller gets complete settings or none. The lookup is a
 * parameter, which lets the process environment and any other source take the same path.
 */
#include "state/settings.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/minisign/minisign.hpp"
#include "state/builtin_values.hpp"

namespace nuvex::state {
namespace {

using Loaded = Result<Settings, SettingsError>;

// Text of nothing but whitespace gives an empty string; whitespace between other characters stays.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Empty items are kept for the caller to judge: "a,,b" gives "a", "" and "b", and empty text gives
// one empty item.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // `<=` matters for a trailing comma: in "a," the second round starts at 2, the text's size, and
  // adds the empty last item.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto end = comma == std::string_view::npos ? text.size() : comma;
    items.push_back(trim(text.substr(start, end - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  // The `unsigned char` parameter keeps bytes above 127 from reaching `isalnum` as negative
  // values, which is undefined behaviour.
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

SettingsError bad(std::string_view name, std::string_view why) {
  return {std::string(name) + ": " + std::string(why)};
}

// An absolute http(s) URL without query or fragment; its trailing slashes are dropped.
std::optional<std::string> base_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  const std::string scheme = url.scheme();
  if ((scheme != "http" && scheme != "https") || url.encoded_host().empty() || url.has_query() ||
      url.has_fragment() || url.has_userinfo()) {
    return std::nullopt;
  }
  std::string base(text);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// A browser origin: scheme and authority only, compared in lower case.
std::optional<std::string> origin(std::string_view text) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo() ||
      !url.encoded_path().empty() || url.has_query() || url.has_fragment()) {
    return std::nullopt;
  }
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// An empty file gives an empty string, not a failure; the certificate check in `load_settings`
// then refuses it.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::string Settings::lan_server_base() const {
  return "https://" + lan_host + ":" + std::to_string(lan_port);
}

Settings builtin_settings() {
  Settings s;
  s.lan_host = "music.nuvex.lan";
  s.lan_port = 8443;
  s.lan_addresses = {boost::asio::ip::make_address_v4("127.0.0.1"),
                     boost::asio::ip::make_address_v4("127.0.0.2")};
  s.local_ca_pem = std::string(builtin::LOCAL_CA_PEM);
  // Names under the reserved `.invalid` domain do not resolve in public DNS, so the cloud and
  // update URLs need replacing from the environment to reach a server.
  s.cloud_api_base = "https://cloud.nuvex.invalid/api";
  s.update_endpoint = "https://updates.nuvex.invalid/desktop/latest.json";
  s.update_pubkey = std::string(builtin::UPDATE_PUBKEY);
  return s;
}

Loaded load_settings(const EnvironmentLookup& lookup) {
  Settings s = builtin_settings();

  if (auto host = lookup("NUVEX_LAN_HOST")) {
    // A variable set to nothing is not the same as an unset one: it trims to "" and is refused
    // here instead of falling back to the default.
    const std::string value = trim(*host);
    if (!is_host_name(value)) return bad("NUVEX_LAN_HOST", "not a host name: \"" + *host + "\"");
    s.lan_host = value;
  }
  if (auto port = lookup("NUVEX_LAN_PORT")) {
    const std::string value = trim(*port);
    // Wider than a port, so that "70000" is read in full and then fails the range check. "84a"
    // stops before the "a" and fails the comparison with the end.
    unsigned number = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc{} || end != value.data() + value.size() || number == 0 || number > 65535) {
      return bad("NUVEX_LAN_PORT", "not a TCP port: \"" + *port + "\"");
    }
    s.lan_port = static_cast<std::uint16_t>(number);
  }
  if (auto addresses = lookup("NUVEX_LAN_ADDRESSES")) {
    const auto items = split_list(*addresses);
    if (items.size() != 2) {
      return bad("NUVEX_LAN_ADDRESSES", "needs two IPv4 addresses separated by a comma");
    }
    for (std::size_t i = 0; i < 2; ++i) {
      boost::system::error_code ec;
      // Writing straight into `s` is fine even if the second address is bad, because the error
      // return discards `s`.
      s.lan_addresses[i] = boost::asio::ip::make_address_v4(items[i], ec);
      if (ec) return bad("NUVEX_LAN_ADDRESSES", "not an IPv4 address: \"" + items[i] + "\"");
    }
  }
  if (auto path = lookup("NUVEX_LAN_CA_FILE")) {
    // The path is used untrimmed, so spaces around it count as part of the name.
    auto pem = read_file(*path);
    if (!pem) return bad("NUVEX_LAN_CA_FILE", "cannot read \"" + *path + "\"");
    // Looks only for the marker; whether the certificate is usable shows when the LAN clients are
    // built. The file's text replaces the built-in CA rather than adding to it.
    if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return bad("NUVEX_LAN_CA_FILE", "no PEM certificate in \"" + *path + "\"");
    }
    s.local_ca_pem = std::move(*pem);
  }
  if (auto cloud = lookup("NUVEX_CLOUD_API_BASE")) {
    auto base = base_url(trim(*cloud));
    if (!base) return bad("NUVEX_CLOUD_API_BASE", "not an http(s) base URL: \"" + *cloud + "\"");
    s.cloud_api_base = std::move(*base);
  }
  if (auto endpoint = lookup("NUVEX_UPDATE_ENDPOINT")) {
    const std::string value = trim(*endpoint);
    // `base_url` serves only as a check here: the stored endpoint keeps its trailing slashes,
    // which may matter in a full URL.
    if (!base_url(value)) {
      return bad("NUVEX_UPDATE_ENDPOINT", "not an http(s) URL: \"" + *endpoint + "\"");
    }
    s.update_endpoint = value;
  }
  if (auto key = lookup("NUVEX_UPDATE_PUBKEY")) {
    // A key that does not parse would silence every update check, so it stops the start.
    if (auto parsed = platform::minisign::parse_public_key(*key); !parsed) {
      return bad("NUVEX_UPDATE_PUBKEY", "not a minisign public key (" + parsed.error() + ")");
    }
    s.update_pubkey = *key;
  }
  if (auto origins = lookup("NUVEX_ALLOWED_ORIGINS")) {
    for (const std::string& item : split_list(*origins)) {
      // Skipping empty items lets an empty variable or a stray comma add no origin instead of
      // stopping the start.
      if (item.empty()) continue;
      auto parsed = origin(item);
      if (!parsed) return bad("NUVEX_ALLOWED_ORIGINS", "not an origin: \"" + item + "\"");
      s.allowed_origins.push_back(std::move(*parsed));
    }
  }
  return s;
}

Loaded load_settings_from_environment() {
  return load_settings([](std::string_view name) -> std::optional<std::string> {
    // `getenv` needs a terminated string, which a `string_view` does not promise, hence the
    // temporary copy. The result is copied too, since a later change to the environment may
    // invalidate the pointer.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace nuvex::state
