#pragma once
// Builds the LAN clients and the cloud client from the settings.

#include <memory>

#include "platform/http/http_client.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace nuvex::state {

// Each LAN client trusts the LAN server's CA (`local_ca_pem`) next to the system roots. Fails when the
// certificate is not usable; start-up reports that as "lan client".
// `roots` shares one reading of the system roots; none: each client reads its own.
platform::http::Result<LanClients> make_lan_clients(
    const Settings& settings, std::shared_ptr<const platform::http::SystemRoots> roots = nullptr);
// The system roots only, no pinned host.
platform::http::Result<std::shared_ptr<platform::http::Client>> make_cloud_client(
    std::shared_ptr<const platform::http::SystemRoots> roots = nullptr);

}  // namespace nuvex::state
