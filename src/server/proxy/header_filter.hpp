#pragma once
// Which headers cross the proxy, in each direction.

#include <boost/beast/http/fields.hpp>
#include <string_view>
#include <vector>

#include "platform/http/http_client.hpp"
#include "server/reply.hpp"

namespace nuvex::server::proxy {

bool is_forwarded_request_header(std::string_view name);
bool is_relayed_response_header(std::string_view name);

// Every occurrence of a forwarded header, in the order of the incoming map, names lower-cased.
std::vector<platform::http::Header> forwarded_request_headers(const boost::beast::http::fields& incoming);

// Every occurrence of a relayed header, in upstream order, then the relay's own: the relayed
// body is never sniffed as another type, and a body a browser would render as a document (HTML,
// XML, SVG, or one with no type) is sandboxed, so no page from the music server is ever
// same-origin with the player. With room for the CORS set behind them. The relayed texts are
// moved, not copied.
std::vector<ReplyHeader> relayed_response_headers(std::vector<platform::http::Header> upstream);

}  // namespace nuvex::server::proxy
