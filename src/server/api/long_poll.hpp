#pragma once
// The long poll of the command queue: answers at once with every waiting command, or waits for a
// wake-up until its budget, fixed at the start, is spent.

#include <chrono>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/api/client_connection.hpp"
#include "state/app_state.hpp"

namespace nuvex::server::api {

inline constexpr std::chrono::seconds LONG_POLL_BUDGET{25};

// The list of commands taken (oldest first; [] when the budget ran out), or none when the client
// went away first: then nothing was taken, and a wake-up it had received is passed on to the
// next waiting poll.
boost::asio::awaitable<std::optional<nlohmann::json>> long_poll_commands(
    state::CommandQueue& queue, state::CommandNotify& notify, ClientConnection& client,
    std::chrono::steady_clock::duration budget = LONG_POLL_BUDGET);

}  // namespace nuvex::server::api
