/*
 * Decides from the header fields alone whether a request's body has a findable end. Without a
 * transfer coding the answer is sound at once; otherwise the field's lines are merged, checked as
 * a list and judged by their names.
 */
#include "server/request_framing.hpp"

#include <boost/beast/http/rfc7230.hpp>
#include <string>
#include <vector>

#include "common/ascii.hpp"

namespace nuvex::server {

namespace http = boost::beast::http;

Framing request_framing(const RequestHead& head) {
  const auto lines = head.equal_range(http::field::transfer_encoding);
  if (lines.first == lines.second) return Framing::sound;
  // A length beside a transfer coding would give one body two possible ends, whatever the values.
  if (head.count(http::field::content_length) != 0) return Framing::unreadable;
  // Several lines count as one list.
  std::string joined;
  for (auto it = lines.first; it != lines.second; ++it) {
    if (!joined.empty()) joined += ',';
    joined.append(it->value().data(), it->value().size());
  }
  // Anything but a plain list of coding names (parameters included) is refused.
  if (!http::validate_list(http::opt_token_list{joined})) return Framing::unreadable;
  std::vector<std::string_view> names;
  for (auto name : http::opt_token_list{joined}) names.emplace_back(name.data(), name.size());
  // "gzip" alone fails here, while "gzip, chunked" leaves gzip in the list and ends as
  // unsupported.
  if (names.empty() || !ascii_iequals(names.back(), "chunked")) return Framing::unreadable;
  names.pop_back();
  for (auto name : names) {
    if (ascii_iequals(name, "chunked")) return Framing::unreadable;  // chunked twice
  }
  return names.empty() ? Framing::sound : Framing::unsupported;
}

}  // namespace nuvex::server
