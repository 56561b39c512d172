// What the proxy passes on of a music server's reply head. The input is the head as the music
// server sends it, read the way the HTTP client reads it; the relayed headers then go through the
// one head writer with the framing the server picks. Whatever the input, the head written must
// parse as one HTTP head, carry no header but those relayed, the relay's own and the writer's,
// and say nosniff once.

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/http/head_limit.hpp"
#include "server/proxy/header_filter.hpp"
#include "server/reply.hpp"
#include "server/reply_head.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::response_parser<http::empty_body> upstream_parser;
  upstream_parser.header_limit(nuvex::platform::http::HEAD_LIMIT);
  upstream_parser.body_limit(boost::none);
  upstream_parser.eager(false);
  boost::system::error_code ec;
  upstream_parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !upstream_parser.is_header_done()) return 0;  // the client refuses it: a 502
  const unsigned status = upstream_parser.get().result_int();
  if (status < 100 || status > 599) return 0;  // the client refuses it too: a 502
  if (status / 100 == 1) return 0;             // interim replies are read past, never relayed

  std::vector<nuvex::platform::http::Header> upstream;
  for (const auto& field : upstream_parser.get()) {
    upstream.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  nuvex::server::Reply reply;
  reply.status = status;
  for (auto& h : nuvex::server::proxy::relayed_response_headers(upstream)) {
    reply.headers.push_back({h.name, h.value});
  }
  nuvex::server::add_cors_headers(reply);

  // The framing the server picks for a relayed body: its declared length, chunks without one.
  nuvex::server::HeadFraming framing;
  if (!nuvex::server::has_no_body(status)) {
    if (const auto length = reply.header("content-length")) {
      std::size_t n = 0;
      const auto [end, parse_ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (parse_ec != std::errc{} || end != length->data() + length->size()) return 0;  // connection dropped
    } else {
      framing.chunked = true;
    }
  }
  const std::string head = nuvex::server::reply_head_text(reply, framing);

  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  const std::size_t used = parser.put(boost::asio::buffer(head), ec);
  if (ec || !parser.is_header_done() || used != head.size()) std::abort();  // one head, whole
  std::size_t nosniff = 0;
  for (const auto& field : parser.get()) {
    const std::string_view name(field.name_string().data(), field.name_string().size());
    if (name == "x-content-type-options" && field.value() == "nosniff") {
      ++nosniff;
    } else if (!nuvex::server::proxy::is_relayed_response_header(name) &&
               !name.starts_with("access-control-") && name != "transfer-encoding" &&
               !(name == "content-security-policy" && field.value() == "sandbox")) {
      std::abort();  // a header nobody asked for
    }
  }
  if (nosniff != 1) std::abort();  // every relayed body keeps the type it was sent with
  return 0;
}
