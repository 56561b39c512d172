#pragma once
// An upstream response body as the loopback server's streamed reply body.

#include <memory>

#include "platform/http/http_client.hpp"
#include "server/api/client_connection.hpp"
#include "server/reply.hpp"

namespace nuvex::server::proxy {

// Each call reads the next bytes the upstream has sent, as soon as there are any: nothing is
// read ahead, so a slow loopback client slows the upstream down. An empty chunk ends the body;
// none means the upstream broke off, or the client left while the upstream was quiet, and the
// reply must be cut. Dropping the stream closes the upstream connection at once.
BodyStream upstream_body_stream(platform::http::Response response,
                                std::shared_ptr<api::ClientConnection> client);

}  // namespace nuvex::server::proxy
