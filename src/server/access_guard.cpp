/*
 * Decides from the request's head alone whether it may reach a route. The lists of accepted hosts
 * and origins are built once from the port and settings, and allows() then applies its checks in
 * turn, refusing at the first that fails.
 */
#include "server/access_guard.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace nuvex::server {
namespace {

namespace http = boost::beast::http;

bool listed(const std::vector<std::string>& allowed, std::string_view value) {
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& a) { return ascii_iequals(a, value); });
}

// A browser's word that another site's page made the request.
bool from_another_site(const RequestHead& head) {
  const auto sites = head.equal_range("sec-fetch-site");
  return std::any_of(sites.first, sites.second, [](const auto& field) {
    return ascii_iequals(field.value(), "cross-site") || ascii_iequals(field.value(), "same-site");
  });
}

}  // namespace

AccessGuard::AccessGuard(std::uint16_t port, std::vector<std::string> extra_origins) {
  const std::string suffix = ":" + std::to_string(port);
  hosts_ = {"127.0.0.1" + suffix, "localhost" + suffix};
  origins_ = {MAIN_WINDOW_ORIGIN, "http://127.0.0.1" + suffix, "http://localhost" + suffix};
  origins_.insert(origins_.end(), extra_origins.begin(), extra_origins.end());
}

// Every origin the request names is an allowed one; true when it names none.
bool AccessGuard::allowed_origin(const RequestHead& head) const {
  const auto origins = head.equal_range(http::field::origin);
  return std::all_of(origins.first, origins.second,
                     [this](const auto& field) { return listed(origins_, field.value()); });
}

bool AccessGuard::allows(const RequestHead& head, Reach reach) const {
  // A missing host and a repeated one are both refused, so the value compared next is the only
  // one.
  if (head.count(http::field::host) != 1) return false;
  if (!listed(hosts_, head[http::field::host])) return false;
  if (!allowed_origin(head)) return false;
  // Any origin present has already passed the check above, so its mere presence is enough here.
  if (reach == Reach::own_route && from_another_site(head)) return head.count(http::field::origin) != 0;
  return true;
}

}  // namespace nuvex::server
