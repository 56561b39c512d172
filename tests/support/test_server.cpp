#include "support/test_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace nuvex::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

TestCertificates TestCertificates::make(const std::vector<std::string>& names) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nuvex-ca-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  std::string command = std::string(NUVEX_SOURCE_DIR) + "/scripts/make-test-ca.sh " + pattern;
  for (const auto& n : names) command += " '" + n + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make-test-ca.sh failed");
  TestCertificates certs{pattern, pattern + "/ca.pem", {}, pattern + "/server.pem", pattern + "/server.key"};
  std::ifstream in(certs.ca_file);
  std::ostringstream text;
  text << in.rdbuf();
  certs.ca_pem = text.str();
  return certs;
}

std::string SeenRequest::path() const {
  return target.substr(0, target.find('?'));
}

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  return first_value(headers, name);
}

std::vector<std::string> SeenRequest::values(std::string_view name) const {
  return all_values(headers, name);
}

// Shared by the accept thread, the connection threads and the test. `mutex` guards everything
// below it; `changed` tells of a request recorded and of the stop.
struct TestServer::State {
  std::string scheme;
  std::string address;
  std::uint16_t port = 0;
  std::optional<std::chrono::milliseconds> idle_close;
  asio::io_context io;  // never run: every operation here is blocking
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::map<std::string, Handler, std::less<>> routes;
  Handler fallback = replying(Reply{.status = 404});
  std::vector<SeenRequest> seen;
  std::size_t accepted = 0;
  std::size_t resumed = 0;
  std::map<std::size_t, int> idle;  // connection number -> descriptor waiting for a request
  std::map<std::size_t, int> open;  // every open connection
  std::vector<std::thread> connections;

  void accept_loop();
  void serve(tcp::socket socket, std::size_t number);
  template <class Stream>
  void serve_stream(Stream& stream, tcp::socket& socket, std::size_t number, bool& reset);
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, d, [this] { return stopping; });
  }
  const SeenRequest* latest(std::string_view path) const {
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
      if (it->path() == path) return &*it;
    }
    return nullptr;
  }
};

// One connection as the scripts see it; lives on the connection's thread.
struct Wire::Link {
  explicit Link(TestServer::State& s, tcp::socket& sock) : state(s), socket(sock) {}
  virtual ~Link() = default;
  virtual std::size_t write(std::string_view bytes, boost::system::error_code& ec) = 0;
  virtual void read_some(boost::system::error_code& ec) = 0;

  TestServer::State& state;
  tcp::socket& socket;
  bool head_request = false;  // the reply being sent is to a HEAD
  bool ended = false;         // no more requests on this connection
  bool reset = false;         // close it with a reset
};

namespace {

bool readable_or_closed_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

template <class Stream>
struct StreamLink final : Wire::Link {
  StreamLink(TestServer::State& s, tcp::socket& sock, Stream& st) : Link(s, sock), stream(st) {}
  std::size_t write(std::string_view bytes, boost::system::error_code& ec) override {
    return asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
  }
  void read_some(boost::system::error_code& ec) override {
    std::array<char, 4096> sink{};
    stream.read_some(asio::buffer(sink), ec);
  }
  Stream& stream;
};

std::string reason(unsigned status) {
  return std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
}

std::string as_chunk(std::string_view piece) {
  std::ostringstream size;
  size << std::hex << piece.size();
  return size.str() + "\r\n" + std::string(piece) + "\r\n";
}

}  // namespace

bool Wire::send(std::string_view bytes) {
  if (link_.ended) return false;
  boost::system::error_code ec;
  link_.write(bytes, ec);
  if (ec) {
    std::lock_guard lock(link_.state.mutex);
    link_.state.seen[record_].client_left = true;
  }
  return !ec;
}

bool Wire::send_body(std::string_view wire_bytes, std::size_t body_bytes) {
  if (!send(wire_bytes)) return false;
  std::lock_guard lock(link_.state.mutex);
  link_.state.seen[record_].body_sent += body_bytes;
  return true;
}

void Wire::cut() {
  link_.ended = true;
  ::shutdown(link_.socket.native_handle(), SHUT_RDWR);
}

void Wire::reset() {
  link_.ended = true;
  link_.reset = true;
  linger hard{1, 0};
  ::setsockopt(link_.socket.native_handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

bool Wire::pause(std::chrono::milliseconds duration) {
  return link_.state.pause(duration);
}

bool Wire::peer_closed_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable_or_closed_within(link_.socket.native_handle(), left)) return false;
    boost::system::error_code ec;
    link_.read_some(ec);
    if (ec) return true;
  }
}

bool Wire::reply(const Reply& r) {
  if (r.head_delay.count() > 0 && !pause(r.head_delay)) return false;
  const bool bodyless_status = r.status < 200 || r.status == 204 || r.status == 304;
  const bool close = r.close_after || r.framing == Framing::until_close;
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
  if (r.framing == Framing::chunked) {
    head += "transfer-encoding: chunked\r\n";
  } else if (r.framing == Framing::length && !bodyless_status) {
    head += "content-length: " + std::to_string(r.body.size()) + "\r\n";
  }
  if (close) head += "connection: close\r\n";
  head += "\r\n";
  if (!send(head)) return false;
  if (!bodyless_status && !link_.head_request) {
    const std::size_t end = std::min({r.body.size(), r.cut_after, r.stall_after});
    const std::size_t chunk = std::max<std::size_t>(r.chunk, 1);
    std::size_t at = 0;
    for (std::size_t i = 0; at < end; ++i) {
      if (i > 0 && r.pause.count() > 0 && !pause(r.pause)) return false;
      if (r.before_chunk) r.before_chunk(i);
      const auto piece = std::string_view(r.body).substr(at, std::min(chunk, end - at));
      if (!send_body(r.framing == Framing::chunked ? as_chunk(piece) : std::string(piece), piece.size())) {
        return false;
      }
      at += piece.size();
    }
    if (at < r.body.size()) {
      if (at == r.stall_after) pause(std::chrono::hours(1));
      if (r.cut_with_reset) {
        reset();
      } else {
        cut();
      }
      return false;
    }
    if (r.framing == Framing::chunked && !send("0\r\n\r\n")) return false;
  }
  if (close) link_.ended = true;
  return true;
}

Handler replying(Reply reply) {
  return [reply = std::move(reply)](const SeenRequest&, Wire& wire) { wire.reply(reply); };
}

template <class Stream>
void TestServer::State::serve_stream(Stream& stream, tcp::socket& socket, std::size_t number, bool& reset) {
  StreamLink<Stream> link(*this, socket, stream);
  const int fd = socket.native_handle();
  boost::beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      idle[number] = fd;
    }
    std::size_t pending = buffer.size();
    if constexpr (!std::is_same_v<Stream, tcp::socket>) pending += SSL_pending(stream.native_handle());
    // Idle too long: dropped without a word, as servers do.
    const bool dropped = !first && idle_close && pending == 0 && !readable_or_closed_within(fd, *idle_close);
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    if (!dropped) bhttp::read(stream, buffer, parser, ec);
    {
      std::lock_guard lock(mutex);
      idle.erase(number);
    }
    if (dropped || ec) return;
    const auto& message = parser.get();
    SeenRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& f : message) {
      request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    request.body = message.body();
    request.had_content_length = message.count(bhttp::field::content_length) != 0;
    request.had_transfer_encoding = message.count(bhttp::field::transfer_encoding) != 0;
    request.connection = number;
    Handler handler;
    std::size_t record = 0;
    {
      std::lock_guard lock(mutex);
      record = seen.size();
      seen.push_back(request);
      auto route = routes.find(request.path());
      handler = route != routes.end() ? route->second : fallback;
    }
    changed.notify_all();
    link.head_request = request.method == "HEAD";
    Wire wire(link, record);
    try {
      handler(request, wire);
    } catch (...) {
      link.ended = true;  // a script that threw ends its connection, not the test program
    }
    reset = link.reset;
    if (link.ended || !message.keep_alive()) return;
  }
}

void TestServer::State::serve(tcp::socket socket, std::size_t number) {
  {
    std::lock_guard lock(mutex);
    open[number] = socket.native_handle();
  }
  bool reset = false;
  if (tls) {
    asio::ssl::stream<tcp::socket&> stream(socket, *tls);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec && SSL_session_reused(stream.native_handle())) {
      std::lock_guard lock(mutex);
      ++resumed;
    }
    if (!ec) serve_stream(stream, socket, number, reset);
  } else {
    serve_stream(socket, socket, number, reset);
  }
  std::lock_guard lock(mutex);
  open.erase(number);
  idle.erase(number);
  boost::system::error_code ignored;
  // A reset must not be preceded by a FIN, which a peer could take for the end of the body.
  if (!reset) socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void TestServer::State::accept_loop() {
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    std::lock_guard lock(mutex);
    if (stopping) return;
    if (ec) continue;
    const std::size_t number = ++accepted;
    connections.emplace_back(
        [this, s = std::move(socket), number]() mutable { serve(std::move(s), number); });
  }
}

TestServer::TestServer(ServerOptions options) : state_(std::make_shared<State>()) {
  state_->scheme = options.tls != nullptr ? "https" : "http";
  state_->address = options.address;
  state_->idle_close = options.idle_close;
  if (options.tls != nullptr) {
    state_->tls.emplace(asio::ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(options.tls->server_chain_file);
    state_->tls->use_private_key_file(options.tls->server_key_file, asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen(128);
  state_->port = state_->acceptor.local_endpoint().port();
  // The state outlives the thread: stop() joins it, and a moved-from server has no state.
  state_->accept_thread = std::thread([state = state_.get()] { state->accept_loop(); });
}

std::unique_ptr<TestServer> TestServer::listen_if_free(ServerOptions options) {
  try {
    return std::make_unique<TestServer>(std::move(options));
  } catch (const boost::system::system_error&) {
    return nullptr;
  }
}

TestServer::~TestServer() {
  stop();
}

void TestServer::stop() {
  if (!state_ || !state_->accept_thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (const auto& [n, fd] : state_->open) ::shutdown(fd, SHUT_RDWR);
  }
  state_->changed.notify_all();
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);  // wakes the blocking accept
  state_->accept_thread.join();
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->connections);
  }
  for (auto& t : threads) t.join();
}

std::uint16_t TestServer::port() const {
  return state_->port;
}

std::string TestServer::url(std::string_view path) const {
  return state_->scheme + "://" + state_->address + ":" + std::to_string(state_->port) + std::string(path);
}

void TestServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[path] = std::move(handler);
}

void TestServer::on(const std::string& path, Reply reply) {
  on(path, replying(std::move(reply)));
}

void TestServer::otherwise(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

std::vector<SeenRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::optional<SeenRequest> TestServer::wait_for(std::string_view prefix,
                                                std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  std::optional<SeenRequest> found;
  state_->changed.wait_for(lock, limit, [&] {
    for (const auto& r : state_->seen) {
      if (r.target.starts_with(prefix)) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::size_t TestServer::count(std::string_view prefix) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->seen.begin(), state_->seen.end(),
                                                [&](const auto& r) { return r.target.starts_with(prefix); }));
}

std::size_t TestServer::sent(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  const auto* request = state_->latest(path);
  return request != nullptr ? request->body_sent : 0;
}

bool TestServer::client_left(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  const auto* request = state_->latest(path);
  return request != nullptr && request->client_left;
}

std::size_t TestServer::connections_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::size_t TestServer::sessions_resumed() const {
  std::lock_guard lock(state_->mutex);
  return state_->resumed;
}

std::size_t TestServer::close_idle_connections() {
  std::lock_guard lock(state_->mutex);
  for (const auto& [n, fd] : state_->idle) ::shutdown(fd, SHUT_RDWR);
  return state_->idle.size();
}

}  // namespace nuvex::test
