#include "server/proxy/header_filter.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cctype>
#include <string>

#include "server/proxy/proxy_constants.hpp"

namespace nuvex::server::proxy {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [name](std::string_view listed_name) {
    return boost::beast::iequals(listed_name, name);
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_forwarded_request_header(std::string_view name) {
  return listed(FORWARDED_REQUEST_HEADERS, name);
}

bool is_relayed_response_header(std::string_view name) {
  return listed(RELAYED_RESPONSE_HEADERS, name);
}

std::vector<platform::http::Header> forwarded_request_headers(const boost::beast::http::fields& incoming) {
  std::vector<platform::http::Header> out;
  for (const auto& field : incoming) {
    const std::string_view name{field.name_string().data(), field.name_string().size()};
    if (is_forwarded_request_header(name)) {
      out.push_back({lower(name), std::string(field.value())});
    }
  }
  return out;
}

std::vector<platform::http::Header> relayed_response_headers(
    const std::vector<platform::http::Header>& upstream) {
  std::vector<platform::http::Header> out;
  for (const auto& header : upstream) {
    if (is_relayed_response_header(header.name)) {
      out.push_back(header);
    }
  }
  return out;
}

}  // namespace nuvex::server::proxy
