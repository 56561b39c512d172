#pragma once
// The completion token of coroutines that read an operation's error code from its result instead
// of catching it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvex::platform {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace nuvex::platform
