#pragma once
// The response parser of an exchange: its fields go straight into the exchange's header list, and
// its body bytes into the room the reader gives it, as Beast's buffer body takes them.

#include <algorithm>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"

namespace nuvex::platform::http::detail {

class ResponseParser : public boost::beast::http::basic_parser<false> {
 public:
  // `headers` is emptied here and takes this response's fields as they come; room for a usual head
  // is made at once rather than step by step.
  explicit ResponseParser(std::vector<Header>& headers) : headers_(headers) {
    headers_.clear();
    headers_.reserve(16);
  }

  unsigned status() const { return status_; }
  // Where the next body bytes go; after a read, `room_left` of it is still free.
  void give_room(char* data, std::size_t size) {
    room_ = data;
    room_left_ = size;
  }
  std::size_t room_left() const { return room_left_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view, int, error_code&) override {
    status_ = static_cast<unsigned>(code);
  }
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
    headers_.push_back({std::string(name), std::string(value)});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code& ec) override { return take(body, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return take(body, ec);
  }
  void on_finish_impl(error_code&) override {}

  // As much as there is room for; the rest waits for the next room (need_buffer).
  std::size_t take(string_view body, error_code& ec) {
    const std::size_t n = std::min(room_left_, body.size());
    if (n > 0) std::memcpy(room_, body.data(), n);
    room_ += n;
    room_left_ -= n;
    if (n < body.size()) ec = boost::beast::http::error::need_buffer;
    return n;
  }

  std::vector<Header>& headers_;
  unsigned status_ = 0;
  char* room_ = nullptr;
  std::size_t room_left_ = 0;
};

}  // namespace nuvex::platform::http::detail
