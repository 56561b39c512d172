#pragma once
// The settings, resolved once at start: built-in defaults, each replaceable from the environment.
// Defaults never point off this machine.

#include <array>
#include <boost/asio/ip/address_v4.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace nuvex::state {

struct Settings {
  std::string lan_host;
  std::uint16_t lan_port = 8443;
  // NUVEX_LAN_ADDRESSES: where `lan_host` is pinned to, the first standing for this PC, the second
  // for the LAN server's own address (one LAN client each).
  std::array<boost::asio::ip::address_v4, 2> lan_addresses;
  std::string local_ca_pem;     // the LAN server's CA (NUVEX_LAN_CA_FILE), PEM text
  std::string cloud_api_base;   // NUVEX_CLOUD_API_BASE, no trailing slash
  std::string update_endpoint;  // the update manifest's URL
  std::string update_pubkey;    // minisign public key text
  // Extra browser origins allowed to call the loopback server ("scheme://host[:port]").
  std::vector<std::string> allowed_origins;

  // The LAN server's base URL: "https://" host ":" port, no trailing slash.
  std::string lan_server_base() const;
};

struct SettingsError {
  std::string message;  // names the setting and what is wrong with it
};

// Reads a variable of the environment; empty when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

Settings builtin_settings();
Result<Settings, SettingsError> load_settings(const EnvironmentLookup& lookup);
// The same with the process environment; start-up ends with status 101 on an error.
Result<Settings, SettingsError> load_settings_from_environment();

}  // namespace nuvex::state
