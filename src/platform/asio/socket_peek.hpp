#pragma once
// What a socket holds for its next read, told by a peek that leaves any byte there.

#include <boost/asio/ip/tcp.hpp>

namespace nuvex::platform {

// Nothing yet, bytes, or a close (orderly, a reset, or a socket closed here).
enum class Peeked { nothing, bytes, closed };
Peeked peek_socket(boost::asio::ip::tcp::socket& socket);

}  // namespace nuvex::platform
