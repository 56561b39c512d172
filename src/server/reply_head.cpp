#include "server/reply_head.hpp"

#include <boost/beast/http/status.hpp>
#include <cstring>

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
  using namespace std::string_view_literals;
  const std::string status = std::to_string(reply.status);
  const std::string_view reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  const std::string length = framing.content_length ? std::to_string(*framing.content_length) : std::string();
  const std::string_view connection = !framing.keep_alive ? "connection: close\r\n"sv
                                      : framing.http10    ? "connection: keep-alive\r\n"sv
                                                          : ""sv;
  // Sized once and filled by copies: appending piece by piece checked the room for each.
  std::size_t size = 64 + status.size() + reason.size() + length.size() + connection.size();
  for (const auto& h : reply.headers) size += h.name.size() + h.value.size() + 4;
  std::string head(size, '\0');
  char* out = head.data();
  const auto put = [&out](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  put("HTTP/1.1 "sv);
  put(status);
  put(" "sv);
  put(reason);
  put("\r\n"sv);
  for (const auto& h : reply.headers) {
    if (!writable(h.name) || !writable(h.value)) continue;
    put(h.name);
    put(": "sv);
    put(h.value);
    put("\r\n"sv);
  }
  if (framing.content_length) {
    put("content-length: "sv);
    put(length);
    put("\r\n"sv);
  }
  if (framing.chunked) put("transfer-encoding: chunked\r\n"sv);
  put(connection);
  put("\r\n"sv);
  head.resize(static_cast<std::size_t>(out - head.data()));
  return head;
}

}  // namespace nuvex::server
