#include "server/reply.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace nuvex::server {

namespace {

void replace_header(std::vector<ReplyHeader>& headers, ReplyHeader header) {
  const std::string_view name = header.name;
  auto same = [name](const ReplyHeader& h) { return boost::beast::iequals(h.name.view(), name); };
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
  replace_header(headers, {name, value});
  return *this;
}

Reply& Reply::set_constant_header(std::string_view name, std::string_view value) {
  replace_header(headers, {HeaderText::constant(name), HeaderText::constant(value)});
  return *this;
}

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (boost::beast::iequals(h.name.view(), name)) return std::string(h.value.view());
  }
  return std::nullopt;
}

Reply& add_cors_headers(Reply& reply) {
  add_origin_header(reply);
  reply.set_constant_header("access-control-allow-headers", "authorization, content-type, range");
  reply.set_constant_header("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  return reply;
}

Reply& add_origin_header(Reply& reply) {
  return reply.set_constant_header("access-control-allow-origin", "*");
}

bool has_no_body(unsigned status) {
  return status < 200 || status == 204 || status == 304;
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply json_response(unsigned status, const nlohmann::json& value) {
  Reply reply;
  reply.status = status;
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
