#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <span>

#include "platform/http/http_client.hpp"
#include "platform/outcome.hpp"

namespace nuvex::updater {

// Takes the next piece of a body; a failure stops the reading with its text.
using BodyPieceSink = std::function<platform::Outcome<platform::Done>(std::span<const unsigned char>)>;

// Reads the response's body to its end, piece by piece, into `sink`. Fails with `too_large` once
// more than `max_bytes` arrive, with the client's text when the body breaks off, or with the
// sink's own text.
boost::asio::awaitable<platform::Outcome<platform::Done>> read_body(platform::http::Response& response,
                                                                    std::size_t max_bytes,
                                                                    const std::string& too_large,
                                                                    const BodyPieceSink& sink);

}  // namespace nuvex::updater
