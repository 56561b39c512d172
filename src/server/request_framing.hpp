#pragma once
// Whether the body of a request can be found from its head. A transfer coding other than a lone
// "chunked" leaves the server unable to find where the body ends (or what it means), so such a
// request is answered and the connection closed rather than read on.

#include "server/request.hpp"

namespace nuvex::server {

enum class Framing {
  sound,
  unreadable,   // the body's end cannot be found: 400, then close
  unsupported,  // chunked, but under a coding the server does not undo: 501, then close
};

Framing request_framing(const RequestHead& head);

}  // namespace nuvex::server
