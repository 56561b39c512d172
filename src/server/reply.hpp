#pragma once
// A reply of the loopback server and the conventions every route shares: JSON replies with the
// CORS header set, the origin-only header, and the error bodies.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvex::server {

// A header's name or value: text of its own, or a constant that lives as long as the program (the
// CORS set, a fixed type), which a reply refers to instead of copying.
class HeaderText {
 public:
  HeaderText() = default;
  HeaderText(std::string text) : own_(std::move(text)) {}
  HeaderText(const char* text) : own_(text) {}
  HeaderText(std::string_view text) : own_(text) {}
  static HeaderText constant(std::string_view text) {
    HeaderText out;
    out.constant_ = text;
    return out;
  }

  std::string_view view() const { return constant_.data() ? constant_ : std::string_view(own_); }
  bool is_constant() const { return constant_.data() != nullptr; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return view().size(); }
  friend bool operator==(const HeaderText& a, const HeaderText& b) { return a.view() == b.view(); }

 private:
  std::string own_;
  std::string_view constant_;  // set: the text is this constant
};

struct ReplyHeader {
  HeaderText name;
  HeaderText value;
  friend bool operator==(const ReplyHeader&, const ReplyHeader&) = default;
};

// Produces a streamed body: the next chunk, an empty string at the end, or nothing when the
// source failed (the connection is then closed, so the client sees a cut body).
using BodyStream = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

struct Reply {
  unsigned status = 200;
  std::vector<ReplyHeader> headers;  // sent in this order
  std::string body;
  // When set, replaces `body`; sent with the reply's own "content-length" when it has one,
  // otherwise chunked.
  BodyStream stream;

  // Sets a header, replacing every header of the same name (case-insensitive) in place of the
  // first one, or appending it.
  Reply& set_header(std::string_view name, std::string_view value);
  // The same with a name and value that live as long as the program, which are not copied.
  Reply& set_constant_header(std::string_view name, std::string_view value);
  std::optional<std::string> header(std::string_view name) const;
  // The same without a copy, valid while the headers stay as they are.
  std::optional<std::string_view> header_text(std::string_view name) const;
};

// The CORS header set, in order, each replacing a header of the same name.
Reply& add_cors_headers(Reply& reply);
// The same set appended, for a reply that has none of those names (nothing to replace).
Reply& append_cors_headers(Reply& reply);
// "access-control-allow-origin: *" alone.
Reply& add_origin_header(Reply& reply);

// Status, "content-type: application/json", the CORS set, and the compact JSON text (keys
// sorted; invalid UTF-8 in strings is replaced, never thrown). 204 carries no body.
Reply json_response(unsigned status, const nlohmann::json& value);

Reply options_reply();                                      // 204 {}
Reply method_reply();                                       // 405 {"error":"method"}
Reply bad_json_reply();                                     // 400 {"error":"bad json"}
Reply error_reply(unsigned status, std::string_view text);  // {"error": text}
// A status with no header and no body.
Reply bare_reply(unsigned status);

// A reply with this status never carries a body (1xx, 204, 304).
bool has_no_body(unsigned status);

// Compact JSON text as every native reply writes it.
std::string to_json_text(const nlohmann::json& value);

}  // namespace nuvex::server
