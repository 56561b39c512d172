// The loopback server's reading of a request head: the parser as a connection sets it up, then
// the framing rule and the access guard on whatever head it accepts.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>

#include "platform/http/head_limit.hpp"
#include "server/access_guard.hpp"
#include "server/request_framing.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const nuvex::server::AccessGuard guard(17600, {"http://localhost:5173"});
  http::request_parser<http::empty_body> parser;
  parser.header_limit(nuvex::platform::http::HEAD_LIMIT);
  parser.body_limit(boost::none);
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  const nuvex::server::RequestHead& head = parser.get().base();
  (void)nuvex::server::request_framing(head);
  (void)guard.allows(head, nuvex::server::AccessGuard::Reach::own_route);
  (void)guard.allows(head, nuvex::server::AccessGuard::Reach::proxied);
  (void)nuvex::server::path_of(head.target());
  return 0;
}
