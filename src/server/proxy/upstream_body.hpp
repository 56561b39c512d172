#pragma once
// An upstream response body as the loopback server's reply body.

#include <boost/asio/awaitable.hpp>

#include "platform/http/http_client.hpp"
#include "server/proxy/client_watch.hpp"
#include "server/reply.hpp"

namespace nuvex::server::proxy {

// Moves the upstream body into `reply`, whose headers are already the relayed ones. A small body
// whose length the upstream announced (the reply's relayed "content-length") is read here and sent in one
// piece with the head; any other body streams: each call of `reply.stream` hands on the next bytes the
// upstream has sent as soon as there are any, and nothing is read ahead, so a slow loopback client slows the
// upstream down. A body that breaks off upstream ends the stream with a failure, so the server cuts the
// reply. `watch` lasts as long as the body; dropping the stream closes the upstream connection at once.
boost::asio::awaitable<void> attach_upstream_body(Reply& reply, platform::http::Response response,
                                                  ClientWatch watch);

}  // namespace nuvex::server::proxy
