#pragma once
// The one writer of reply heads, for buffered and streamed replies alike: the status line, the
// reply's headers in order, then the framing headers, which are the writer's own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/reply.hpp"

namespace nuvex::server {

struct HeadFraming {
  std::optional<std::size_t> content_length;  // written as "content-length"
  bool chunked = false;                       // "transfer-encoding: chunked"
  bool keep_alive = true;
  bool http10 = false;  // the client spoke HTTP/1.0: keeping the connection must be said
};

// A header line can carry neither a line break nor a NUL: either would let a value end the
// head early or start a header of its own.
bool writable_header_text(std::string_view text);

// The head, ending in the empty line. Headers whose name or value is not writable are refused:
// they are left out, never written.
std::string reply_head_text(const Reply& reply, const HeadFraming& framing);

}  // namespace nuvex::server
