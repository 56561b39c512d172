/*
 * Runs a blocking HTTPS server whose answers come from scripts looked up by path. The constructor
 * binds, listens and starts the accept thread, which gives each connection a thread of its own.
 * That thread does the TLS handshake, then reads request after request, records each one and lets
 * its script answer through a wire. Scripts, records, sockets and threads are shared under one
 * mutex, which is not held while a script runs. Stopping shuts the sockets down to wake blocked
 * calls, then joins the threads.
 */
#include "upstream_server.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace nuvex::tests::proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Names match without regard to case. A repeated header gives one entry for each time it was
// received, in order; an absent one gives an empty list.
std::vector<std::string> SeenRequest::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (beast::iequals(n, name)) out.push_back(v);
  }
  return out;
}

// The content-length is added here, so callers should not pass their own. An empty body still gets
// "content-length: 0", which lets the peer find the end of the reply and reuse the connection. The
// body is not tried if the head could not be sent.
bool Wire::reply(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  return send(head) && send(body);
}

namespace {

using TlsStream = asio::ssl::stream<tcp::socket&>;

// True means that a read has something to report, be it data, the peer's close or an error. A
// timeout and a failed poll both give false.
bool readable_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// Borrows the stream and socket of the serving thread and lives for one request only, so a script
// must not keep it.
class TlsWire final : public Wire {
 public:
  TlsWire(TlsStream& tls, tcp::socket& socket) : tls_(tls), socket_(socket) {}

  bool send(std::string_view bytes) override {
    if (cut_) return false;
    boost::system::error_code ec;
    asio::write(tls_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // Shuts down the TCP socket beneath TLS, so no close_notify goes out. The descriptor stays open
  // and still belongs to the socket object.
  void cut() override {
    cut_ = true;
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
  }

  // Bytes that arrive meanwhile are read and dropped, since they are no close, and the wait goes
  // on with the time left. A read error counts as closed, whether the peer ended TLS properly or
  // just went away.
  bool peer_closed_within(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, 4096> sink{};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable_within(socket_.native_handle(), left)) return false;
      boost::system::error_code ec;
      tls_.read_some(asio::buffer(sink), ec);
      if (ec) return true;
    }
  }

  bool was_cut() const { return cut_; }

 private:
  TlsStream& tls_;
  tcp::socket& socket_;
  bool cut_ = false;
};

}  // namespace

UpstreamServer::UpstreamServer(UpstreamOptions options)
    : options_(std::move(options)), tls_(asio::ssl::context::tls_server), acceptor_(io_) {
  tls_.use_certificate_chain_file(options_.cert_chain_pem_file);
  tls_.use_private_key_file(options_.key_pem_file, asio::ssl::context::pem);
  const tcp::endpoint endpoint{asio::ip::make_address(options_.address), options_.port};
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(128);
  // Read back after the bind, because port 0 lets the system choose. The accept thread starts
  // last, when the listener and the TLS context are ready.
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

UpstreamServer::~UpstreamServer() {
  stop();
}

void UpstreamServer::on(const std::string& path, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(script);
}

std::vector<SeenRequest> UpstreamServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

// Returns a copy, so the script runs without the mutex and the test can register scripts or read
// the records meanwhile. "/x?y=1" is looked up as "/x"; without a query the whole target is the
// key.
std::optional<Script> UpstreamServer::script_for(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto found = scripts_.find(target.substr(0, target.find('?')));
  if (found == scripts_.end()) return std::nullopt;
  return found->second;
}

void UpstreamServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop.
  if (stopping_.exchange(true)) return;
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocking accept
  // Joined before the threads are collected, so that no connection can be added afterwards.
  acceptor_thread_.join();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : sockets_) {
      if (auto socket = weak.lock()) ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    // Moved out so that the joins happen without the mutex, which the serving threads may still
    // need in order to finish.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void UpstreamServer::accept_loop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    // Checked before the error, because the shutdown in stop() also surfaces here as a failed
    // accept.
    if (stopping_) return;
    if (ec) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    // Held weakly: the serving thread owns the socket, and a finished connection is skipped by
    // stop().
    sockets_.push_back(socket);
    threads_.emplace_back([this, socket] { serve(socket); });
  }
}

void UpstreamServer::serve(std::shared_ptr<tcp::socket> socket) {
  TlsStream tls(*socket, tls_);
  boost::system::error_code ec;
  tls.handshake(asio::ssl::stream_base::server, ec);
  beast::flat_buffer buffer;
  for (bool first = true; !ec && !stopping_; first = false) {
    // Bytes already in the buffer or decrypted inside OpenSSL do not make the socket readable, so
    // both are checked before polling. Otherwise a request that had already arrived could be taken
    // for idleness.
    if (!first && options_.idle_close && buffer.size() == 0 && SSL_pending(tls.native_handle()) == 0 &&
        !readable_within(socket->native_handle(), *options_.idle_close)) {
      break;  // idle too long: drop it without a word, as servers do
    }
    // A parser serves one message, so each round makes a new one. The buffer outlives the rounds,
    // since a read may already take in the start of the next request.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    bhttp::read(tls, buffer, parser, ec);
    if (ec) break;
    const auto& request = parser.get();
    SeenRequest seen;
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    for (const auto& field : request) {
      seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    seen.body = request.body();
    seen.had_content_length = request.count(bhttp::field::content_length) != 0;
    seen.had_transfer_encoding = request.count(bhttp::field::transfer_encoding) != 0;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the script runs, so a test can see the request while its reply is still
      // under way.
      seen_.push_back(seen);
    }
    TlsWire wire(tls, *socket);
    if (auto script = script_for(seen.target)) {
      (*script)(seen, wire);
    } else {
      wire.reply(404, {}, "");
    }
    if (wire.was_cut() || !parser.keep_alive()) break;
  }
  ::shutdown(socket->native_handle(), SHUT_RDWR);
}

}  // namespace nuvex::tests::proxy
