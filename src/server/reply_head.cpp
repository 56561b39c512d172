#include "server/reply_head.hpp"

#include <boost/beast/http/status.hpp>

namespace nuvex::server {

// One pass over the text: find_first_of with a set of three looks each character up in the set
// with a call of its own, which made this check most of the head's cost.
bool writable_header_text(std::string_view text) {
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

namespace {

// A constant is the program's own text, written without a line break.
bool writable(const HeaderText& text) {
  return text.is_constant() || writable_header_text(text);
}

}  // namespace

std::string reply_head_text(const Reply& reply, const HeadFraming& framing) {
  namespace http = boost::beast::http;
  std::string head;
  std::size_t size = 96;
  for (const auto& h : reply.headers) size += h.name.size() + h.value.size() + 4;
  head.reserve(size);
  head += "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += http::obsolete_reason(static_cast<http::status>(reply.status));
  head += "\r\n";
  for (const auto& h : reply.headers) {
    if (!writable(h.name) || !writable(h.value)) continue;
    head += h.name;
    head += ": ";
    head += h.value;
    head += "\r\n";
  }
  if (framing.content_length) {
    head += "content-length: ";
    head += std::to_string(*framing.content_length);
    head += "\r\n";
  }
  if (framing.chunked) head += "transfer-encoding: chunked\r\n";
  if (!framing.keep_alive) {
    head += "connection: close\r\n";
  } else if (framing.http10) {
    head += "connection: keep-alive\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace nuvex::server
