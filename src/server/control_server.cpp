/*
 * Opens the listening socket, starts the first LAN probe beside it and accepts connections in a
 * loop, handing each accepted socket to a session with a shared, read-only context. Accept errors
 * are split in two: passing ones cost a short pause, the others end the loop. The gate for the
 * first probe opens when the probe ends, and the accept loop does not wait for it.
 */
#include "server/control_server.hpp"

#include <fcntl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <iostream>

#include "platform/asio/use_tuple.hpp"
#include "server/session.hpp"
#include "state/constants.hpp"

namespace nuvex::server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using platform::use_tuple;
constexpr int LISTEN_BACKLOG = 128;

void report(const std::string& what, const tcp::endpoint& endpoint, const boost::system::error_code& ec) {
  std::cerr << "nuvex: control server: " << what << " " << endpoint << ": " << ec.message() << std::endl;
}

// Out of descriptors or memory: the listener is fine, so wait a moment and go on.
bool passing_accept_error(const boost::system::error_code& ec) {
  // A connection aborted before it was accepted concerns that client alone, so it counts as
  // passing too. ENFILE, the system-wide descriptor limit, is compared by its raw value beside the
  // per-process limit, no_descriptors.
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

asio::awaitable<void> settle_first_probe(state::AppState& state,
                                         std::function<asio::awaitable<void>(state::AppState&)> probe) {
  try {
    if (probe) co_await probe(state);
  } catch (const std::exception& e) {
    std::cerr << "nuvex: first LAN probe failed: " << e.what() << std::endl;
  }
  // Opened after the try block, so a probe that throws a standard exception, or no probe at all,
  // still releases the requests waiting on the gate.
  state.first_probe_settled.open();
}

}  // namespace

ServerOptions default_server_options(std::vector<std::string> allowed_origins) {
  ServerOptions options;
  options.listen = tcp::endpoint(asio::ip::make_address_v4(state::CONTROL_HOST), state::CONTROL_PORT);
  options.allowed_origins = std::move(allowed_origins);
  return options;
}

namespace {

// The web views' helper processes are started by this process: they must not inherit the
// listening port (a second instance could never bind it) nor any client's connection.
void keep_from_child_processes(int fd) {
  // The present flags are read first so that setting close-on-exec keeps the others. If they
  // cannot be read, the descriptor is left as it is.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

Result<tcp::acceptor, boost::system::error_code> listen_on(const asio::any_io_executor& executor,
                                                           const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only while the ones before it succeeded, so the first error is the one
  // returned. The descriptor is marked straight after opening, to keep short the time in which a
  // new child could inherit it, and address reuse is set before bind because bind is what it
  // affects.
  if (!ec) keep_from_child_processes(acceptor.native_handle());
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(LISTEN_BACKLOG, ec);
  if (ec) return ec;
  return acceptor;
}

asio::awaitable<void> run_control_server(state::AppState& state, RouteTable routes, ServerOptions options) {
  auto listening = listen_on(co_await asio::this_coro::executor, options.listen);
  if (!listening) {
    report("cannot listen on", options.listen, listening.error());
    // Ends before serve_control_server is entered, so after a failed bind on_listening is not
    // called and the first probe is not started.
    co_return;
  }
  co_await serve_control_server(state, std::move(routes), std::move(options), std::move(listening).value());
}

asio::awaitable<void> serve_control_server(state::AppState& state, RouteTable routes, ServerOptions options,
                                           tcp::acceptor acceptor) {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  // Asked of the socket rather than taken from the options: with port 0 the system picks the port,
  // and the access guard below needs the real one.
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (options.on_listening) options.on_listening(bound);

  // On a strand: the probe's connections run timers of their own, whose handlers must not run
  // beside the probe's own steps on another of the pool's threads.
  asio::co_spawn(asio::make_strand(executor), settle_first_probe(state, std::move(options.first_probe)),
                 asio::detached);

  // Every connection shares this one context by pointer, so it lives as long as its last holder,
  // and being const it can be read from several threads.
  auto context = std::make_shared<const ServerContext>(
      state, std::move(routes), AccessGuard(bound.port(), options.allowed_origins), options.idle_timeout);
  asio::steady_timer pause(executor);
  const auto& spread = options.connection_executors;
  std::size_t next = 0;
  for (;;) {
    // The executor is chosen before the accept because the new socket is created on it. With three
    // executors the turns go 0, 1, 2, 0; a failed accept uses up a turn too. With none, each
    // connection gets a strand of its own.
    const asio::any_io_executor target =
        spread.empty() ? asio::any_io_executor(asio::make_strand(executor)) : spread[next++ % spread.size()];
    auto [accept_ec, socket] = co_await acceptor.async_accept(target, use_tuple);
    if (accept_ec) {
      if (!passing_accept_error(accept_ec)) {
        report("stopped accepting on", bound, accept_ec);
        co_return;
      }
      // While descriptors are short the next accept would fail at once as well; without the pause
      // this loop would spin.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    keep_from_child_processes(socket.native_handle());
    boost::system::error_code option_ec;
    // Small writes go out without waiting to be merged. A failure here is ignored, as the
    // connection works without the option.
    socket.set_option(tcp::no_delay(true), option_ec);
    serve_connection(std::move(socket), context);
  }
}

}  // namespace nuvex::server
