/*
 * Builds replies and edits their header lists. The JSON helpers all end in json_response, which
 * puts the content type first and the CORS set after it, while bare_reply bypasses it and so
 * carries no CORS headers. The setters search for the name before they write; append_cors_headers
 * does not.
 */
#include "server/reply.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "common/ascii.hpp"

namespace nuvex::server {

namespace {

// In the order they are sent.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> CORS_HEADERS{{
    {"access-control-allow-origin", "*"},
    {"access-control-allow-headers", "authorization, content-type, range"},
    {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
}};

void replace_header(std::vector<ReplyHeader>& headers, ReplyHeader header) {
  const std::string_view name = header.name;
  auto same = [name](const ReplyHeader& h) { return ascii_iequals(h.name.view(), name); };
  auto first = std::find_if(headers.begin(), headers.end(), same);
  if (first == headers.end()) {
    headers.push_back(std::move(header));
    return;
  }
  *first = std::move(header);
  headers.erase(std::remove_if(std::next(first), headers.end(), same), headers.end());
}

}  // namespace

Reply& Reply::set_header(std::string_view name, std::string_view value) {
  // Both texts are copied into the header, so the arguments may be temporaries.
  replace_header(headers, {name, value});
  return *this;
}

Reply& Reply::set_constant_header(std::string_view name, std::string_view value) {
  // Only views are stored, so text from a temporary string would leave the header pointing at
  // freed memory.
  replace_header(headers, {HeaderText::constant(name), HeaderText::constant(value)});
  return *this;
}

std::optional<std::string> Reply::header(std::string_view name) const {
  const auto text = header_text(name);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::string_view> Reply::header_text(std::string_view name) const {
  for (const auto& h : headers) {
    // The first match wins. For text the header owns, the view points into the vector's element,
    // so even adding another header can invalidate it.
    if (ascii_iequals(h.name.view(), name)) return h.value.view();
  }
  return std::nullopt;
}

Reply& add_cors_headers(Reply& reply) {
  for (const auto& [name, value] : CORS_HEADERS) reply.set_constant_header(name, value);
  return reply;
}

Reply& append_cors_headers(Reply& reply) {
  for (const auto& [name, value] : CORS_HEADERS) {
    reply.headers.push_back({HeaderText::constant(name), HeaderText::constant(value)});
  }
  return reply;
}

Reply& add_origin_header(Reply& reply) {
  // Relies on the origin entry standing first in CORS_HEADERS; reordering that table would change
  // which header is set here.
  const auto& [name, value] = CORS_HEADERS.front();
  return reply.set_constant_header(name, value);
}

bool has_no_body(unsigned status) {
  return status < 200 || status == 204 || status == 304;
}

std::string to_json_text(const nlohmann::json& value) {
  // An indent of -1 keeps the text on one line, and false leaves non-ASCII characters unescaped.
  // The library's default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply json_response(unsigned status, const nlohmann::json& value) {
  Reply reply;
  reply.status = status;
  // Room for the content type and the three CORS headers, so adding them allocates the vector
  // once.
  reply.headers.reserve(4);
  reply.set_constant_header("content-type", "application/json");
  add_cors_headers(reply);
  if (status != 204) reply.body = to_json_text(value);
  return reply;
}

Reply options_reply() {
  return json_response(204, nlohmann::json::object());
}

Reply error_reply(unsigned status, std::string_view text) {
  // The inner pair starts with a string, so the library builds an object from it, not an array.
  return json_response(status, nlohmann::json{{"error", text}});
}

Reply method_reply() {
  return error_reply(405, "method");
}

Reply bad_json_reply() {
  return error_reply(400, "bad json");
}

Reply bare_reply(unsigned status) {
  Reply reply;
  reply.status = status;
  return reply;
}

}  // namespace nuvex::server
