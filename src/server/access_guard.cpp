#include "server/access_guard.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace nuvex::server {
namespace {

bool listed(const std::vector<std::string>& allowed, std::string_view value) {
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& a) { return boost::beast::iequals(a, value); });
}

}  // namespace

AccessGuard::AccessGuard(std::uint16_t port, std::vector<std::string> extra_origins) {
  const std::string suffix = ":" + std::to_string(port);
  hosts_ = {"127.0.0.1" + suffix, "localhost" + suffix};
  origins_ = {MAIN_WINDOW_ORIGIN, "http://127.0.0.1" + suffix, "http://localhost" + suffix};
  origins_.insert(origins_.end(), extra_origins.begin(), extra_origins.end());
}

bool AccessGuard::allows(const RequestHead& head) const {
  if (head.count(boost::beast::http::field::host) != 1) return false;
  if (!listed(hosts_, head[boost::beast::http::field::host])) return false;
  const auto origins = head.equal_range(boost::beast::http::field::origin);
  for (auto it = origins.first; it != origins.second; ++it) {
    if (!listed(origins_, it->value())) return false;
  }
  return true;
}

}  // namespace nuvex::server
