#pragma once
// Builds the LAN clients and the cloud client from the settings.

#include <memory>

#include "platform/http/http_client.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"

namespace nuvex::state {

// Each LAN client trusts the LAN server's CA (`local_ca_pem`) next to the system roots. Fails when the
// certificate is not usable; start-up reports that as "lan client".
platform::http::Result<LanClients> make_lan_clients(const Settings& settings);
// The system roots only, no pinned host.
platform::http::Result<std::shared_ptr<platform::http::Client>> make_cloud_client();

}  // namespace nuvex::state
