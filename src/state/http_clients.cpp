/*
 * Builds clients that differ in their extra root and pinned host. The LAN set is all or nothing:
 * the first client that cannot be created ends the build with its error.
 */
#include "state/http_clients.hpp"

namespace nuvex::state {

namespace http = platform::http;

http::Result<LanClients> make_lan_clients(const Settings& settings,
                                          std::shared_ptr<const http::SystemRoots> roots) {
  LanClients lan;
  for (std::size_t i = 0; i < 3; ++i) {
    http::ClientConfig config;
    config.extra_root_pem = settings.local_ca_pem;
    config.system_roots = roots;
    // Clients 0 and 1 pin `lan_host` to the address at their own index; client 2 is past the end
    // of the two addresses and gets no pin.
    if (i < settings.lan_addresses.size()) {
      config.pinned_hosts.emplace(settings.lan_host, settings.lan_addresses[i]);
    }
    auto client = http::Client::create(std::move(config));
    if (!client) return client.error();
    lan.clients.push_back(std::move(client.value()));
  }
  return lan;
}

http::Result<std::shared_ptr<http::Client>> make_cloud_client(
    std::shared_ptr<const http::SystemRoots> roots) {
  http::ClientConfig config;
  config.system_roots = std::move(roots);
  return http::Client::create(std::move(config));
}

}  // namespace nuvex::state
