/*
 * Sends HTTP requests over pooled connections and returns responses whose bodies are read on
 * demand. `send` works out the target and the deadlines, takes or opens a connection and starts an
 * exchange on it; that exchange then lives inside the returned response. The blocking form runs
 * the same coroutine on an I/O thread started on first need, and each blocking response shares
 * ownership of that thread with the client. The TLS context, the pool and the thread are shared by
 * all requests of one client.
 */
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <system_error>
#include <utility>

#include "common/ascii.hpp"
#include "platform/http/blocking_runner.hpp"
#include "platform/http/connection.hpp"
#include "platform/http/exchange.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/system_roots.hpp"
#include "platform/http/target.hpp"
#include "platform/http/tls_sessions.hpp"

namespace nuvex::platform::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// `runner` is declared before `pool` so that idle connections on its I/O thread close first.
struct Client::Impl {
  ClientConfig config;
  std::unique_ptr<asio::ssl::context> tls;
  // Shared system roots join `tls` before its first connection (under `roots_once`).
  std::once_flag roots_once;
  // Written only inside the `call_once` and read after it, so it needs no lock of its own.
  std::string roots_error;
  std::mutex runner_mutex;  // guards `runner`
  std::shared_ptr<detail::BlockingRunner> runner;
  std::shared_ptr<detail::Pool> pool;

  // When the thread cannot be started the exception leaves `runner` empty, so a later call tries
  // again.
  std::shared_ptr<detail::BlockingRunner> blocking_runner() {
    std::lock_guard lock(runner_mutex);
    if (!runner) runner = std::make_shared<detail::BlockingRunner>();
    return runner;
  }

  // The TLS context with every root it trusts, or the reason it has none.
  asio::ssl::context* tls_context(std::string& error) {
    // Callers that arrive together wait here until the one load is done, so none connects with a
    // half-filled context. A failure reported as text is kept and handed to every later caller.
    std::call_once(roots_once, [this] {
      if (config.system_roots) roots_error = trust_system_roots(tls->native_handle(), *config.system_roots);
    });
    error = roots_error;
    return tls.get();
  }
};

namespace {

// The first match wins: with two `Set-Cookie` headers, only the value of the first is returned.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace

// The match is exact, so `get` in lower case counts as not idempotent, just as POST does.
bool is_idempotent(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"}) {
    if (method == m) return true;
  }
  return false;
}

// A failed POST may go again only while `request_sent` is false; a GET may go again either way.
bool safe_to_send_again(std::string_view method, const TransportError& error) {
  return is_idempotent(method) || !error.request_sent;
}

// --- Response ---

Response::Response(std::unique_ptr<detail::Exchange> exchange) : exchange_(std::move(exchange)) {}
// Defaulted here, where `Exchange` is a complete type, as its deletion through the `unique_ptr`
// needs.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const {
  return exchange_->status;
}
const std::vector<Header>& Response::headers() const {
  return exchange_->headers;
}
std::optional<std::string> Response::header(std::string_view name) const {
  return find_header(exchange_->headers, name);
}
// Leaves an empty list behind, so `headers` and `header` find nothing afterwards.
std::vector<Header> Response::take_headers() {
  return std::exchange(exchange_->headers, {});
}
// `buffer` is only a view: its memory has to last until the awaited read has finished.
asio::awaitable<BodyRead> Response::read_some(std::span<char> buffer) {
  return exchange_->read_some(buffer);
}

// --- BlockingResponse ---

BlockingResponse::BlockingResponse(std::shared_ptr<detail::BlockingRunner> runner, Response response)
    : runner_(std::move(runner)), response_(std::move(response)) {}
BlockingResponse::BlockingResponse(BlockingResponse&&) noexcept = default;
BlockingResponse& BlockingResponse::operator=(BlockingResponse&&) noexcept = default;
BlockingResponse::~BlockingResponse() = default;

unsigned BlockingResponse::status() const {
  return response_->status();
}
const std::vector<Header>& BlockingResponse::headers() const {
  return response_->headers();
}
std::optional<std::string> BlockingResponse::header(std::string_view name) const {
  return response_->header(name);
}
// Blocks the calling thread until the read is done. Called on the I/O thread itself, it would wait
// for work that only that thread can run.
BodyRead BlockingResponse::read_some(std::span<char> buffer) {
  return runner_->run(response_->read_some(buffer));
}

// --- BaseUrl ---

std::shared_ptr<const BaseUrl> BaseUrl::parse(std::string_view url) {
  auto target = detail::parse_base(url);
  if (!target) return nullptr;
  return std::make_shared<const BaseUrl>(std::move(target->origin), std::move(target->path_and_query));
}

// --- Client ---

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientConfig config) {
  auto impl = std::make_unique<Impl>();
  impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  detail::keep_tls_sessions(impl->tls->native_handle());
  boost::system::error_code ec;
  // The default roots are loaded now, so their failure stops the creation; configured shared roots
  // wait for the first connection and fail there instead.
  if (!config.system_roots) {
    impl->tls->set_default_verify_paths(ec);
    if (ec) return TransportError{ErrorKind::tls, "cannot load the system roots: " + ec.message()};
  }
  // Added beside the system roots, not in place of them.
  if (config.extra_root_pem) {
    impl->tls->add_certificate_authority(asio::buffer(*config.extra_root_pem), ec);
    if (ec) return TransportError{ErrorKind::tls, "the extra root is not a PEM certificate"};
  }
  impl->pool = std::make_shared<detail::Pool>(config.idle_keep, config.max_idle_per_host);
  // Moved only now, because the steps above still read `config`.
  impl->config = std::move(config);
  return std::make_shared<Client>(std::move(impl));
}

asio::awaitable<Result<Response>> Client::send(Request request) {
  // Without a base, `url` has to be a full URL. With one, `path` is used when set, and otherwise
  // `url` is itself read as the path and query under the base.
  const auto target = !request.base ? detail::parse_target(request.url)
                      : request.path
                          ? detail::target_under(request.base->origin(), request.base->path(), *request.path)
                          : detail::target_under(request.base->origin(), request.base->path(), request.url);
  if (!target) {
    co_return TransportError{ErrorKind::bad_url,
                             request.base ? "not a path and query" : "not an http or https URL"};
  }
  // Both limits count from this moment, so a second attempt gets only the time the first one left
  // over.
  const auto start = Clock::now();
  detail::Deadline whole;
  if (request.limits.whole) whole = start + *request.limits.whole;
  detail::Deadline connect_deadline = whole;
  if (request.limits.connect) {
    const auto own = start + *request.limits.connect;
    // The earlier of the two holds: a whole limit of 30 s and a connect limit of 5 s give 5 s,
    // while a whole limit of 3 s gives 3 s.
    connect_deadline = whole ? std::min(*whole, own) : own;
  }
  const detail::Origin& origin = *target->origin;
  std::optional<asio::ip::address> pinned;
  if (auto it = impl_->config.pinned_hosts.find(origin.host); it != impl_->config.pinned_hosts.end()) {
    pinned = it->second;
  }
  // A reference into `target`, which the coroutine frame keeps alive across the awaits below.
  const std::string& key = origin.pool_key;
  auto executor = co_await asio::this_coro::executor;

  // A reused connection may have been closed by the server while idle; such a failure before
  // any reply byte earns one more try on a fresh connection, unless the server may have taken
  // the request and acted on it (a POST it processed before it closed).
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<detail::Connection> connection;
    // Only the first attempt asks the pool. The second has to open a connection, so `reused` is
    // false there and the loop ends after two rounds at most.
    if (attempt == 0) connection = impl_->pool->take(key, executor);
    const bool reused = connection != nullptr;
    if (!connection) {
      // Emptied before it is called, so neither `start` nor a second attempt can run it again.
      if (request.on_wait) std::exchange(request.on_wait, nullptr)();
      std::string roots_error;
      auto* tls = impl_->tls_context(roots_error);
      // Missing roots stop only a TLS origin; a plain one connects without them.
      if (origin.tls && !roots_error.empty()) co_return TransportError{ErrorKind::tls, roots_error};
      auto opened = co_await detail::open_connection(origin.host, origin.port, origin.tls, key, pinned, tls,
                                                     connect_deadline, request.cancel);
      if (!opened) co_return opened.error();
      connection = std::move(opened.value());
      // `take` has already counted a reused connection as in use, so only a new one is counted
      // here.
      impl_->pool->lend(*connection);
    }
    // The exchange takes over the connection. When the loop goes round again it is destroyed
    // first, and its hold on the failed connection goes with it.
    auto exchange = std::make_unique<detail::Exchange>(std::move(connection), impl_->pool, request.limits,
                                                       whole, request.cancel);
    auto failed = co_await exchange->start(request.method, target->path_and_query, origin.host_header,
                                           request.headers, request.body, request.on_wait);
    if (!failed) co_return Response(std::move(exchange));
    // A timeout or a cancel is final, since another try would outrun the limit or go against the
    // caller's wish. A fresh connection's failure is final too, because idling cannot explain it.
    const bool retryable = reused && !exchange->got_some_reply() && failed->kind != ErrorKind::timeout &&
                           failed->kind != ErrorKind::cancelled &&
                           safe_to_send_again(request.method, *failed);
    if (!retryable) co_return *failed;
  }
}

// Must not be called on the I/O thread, which would then wait for itself.
Result<BlockingResponse> Client::send_blocking(Request request) {
  std::shared_ptr<detail::BlockingRunner> runner;
  try {
    runner = impl_->blocking_runner();
  } catch (const std::system_error& e) {
    return TransportError{ErrorKind::io, std::string("cannot start the I/O thread: ") + e.what()};
  }
  // The local `runner` reference keeps the thread from being stopped and joined while this call
  // still waits on it.
  auto sent = runner->run(send(std::move(request)));
  if (!sent) return sent.error();
  // The response takes its own share of the runner, so the thread its body reads need runs on even
  // if the client goes first.
  return BlockingResponse(runner, std::move(sent.value()));
}

// Starts the thread ahead of the first blocking request, which then does not wait for it.
void Client::start_blocking_thread() noexcept {
  try {
    (void)impl_->blocking_runner();
  } catch (...) {
    // send_blocking tries again and reports it.
  }
}

std::size_t Client::idle_connections() const {
  return impl_->pool->idle_count();
}

}  // namespace nuvex::platform::http
