/*
 * Filters headers by fixed lists in both directions, matching names without regard to case.
 * Request headers are copied out with lower-cased names; response headers are moved through while
 * their content types are inspected. What that inspection finds decides whether the sandbox policy
 * is added at the end.
 */
#include "server/proxy/header_filter.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "common/ascii.hpp"
#include "server/proxy/proxy_constants.hpp"

namespace nuvex::server::proxy {
namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [name](std::string_view listed_name) { return ascii_iequals(listed_name, name); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because tolower is undefined for negative values, which bytes above 127
  // would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The media type of a content-type value, without parameters or white space.
std::string_view media_type_of(std::string_view content_type) {
  // Without a semicolon the whole value is kept. For " text/html ; charset=utf-8" the part before
  // it is " text/html ", its first and last other characters are at 1 and 9, and 9 + 1 - 1 gives
  // the 9 characters of "text/html".
  const auto type = content_type.substr(0, content_type.find(';'));
  const auto first = type.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return type.substr(first, type.find_last_not_of(" \t") + 1 - first);
}

// Compared without regard to case, as media types are, and without a lower-cased copy.
bool renders_as_document(std::string_view media_type) {
  const std::string_view xml_suffix = "+xml";
  // An empty type counts as a document, since a browser would have to guess it. The suffix test
  // catches types such as image/svg+xml, and its length check keeps the subtraction from wrapping
  // on short types.
  return media_type.empty() || ascii_iequals(media_type, "text/html") ||
         ascii_iequals(media_type, "text/xml") || ascii_iequals(media_type, "application/xml") ||
         (media_type.size() >= xml_suffix.size() &&
          ascii_iequals(media_type.substr(media_type.size() - xml_suffix.size()), xml_suffix));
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

std::vector<ReplyHeader> relayed_response_headers(std::vector<platform::http::Header> upstream) {
  std::vector<ReplyHeader> out;
  out.reserve(RELAYED_RESPONSE_HEADERS.size() + 2 + 3);  // the relay's own two and the CORS set
  // A browser may take any one of several types, and sniffs a body that has none.
  bool typed = false;
  bool document = false;
  for (auto& header : upstream) {
    if (is_relayed_response_header(header.name)) {
      if (ascii_iequals(header.name, "content-type")) {
        typed = true;
        // Once set it stays set: text/html followed by a second content-type of image/png is still
        // sandboxed.
        document = document || renders_as_document(media_type_of(header.value));
      }
      // The move comes last, as the checks above still read the name and value.
      out.push_back({std::move(header.name), std::move(header.value)});
    }
  }
  // A sandbox policy without allowances gives the document an opaque origin and runs no scripts in
  // it.
  if (!typed || document) {
    out.push_back({HeaderText::constant("content-security-policy"), HeaderText::constant("sandbox")});
  }
  out.push_back({HeaderText::constant("x-content-type-options"), HeaderText::constant("nosniff")});
  return out;
}

}  // namespace nuvex::server::proxy
