/*
 * Runs a scripted HTTP/1.1 server on blocking sockets. An accept thread hands each connection to a
 * thread of its own, which does the TLS handshake if there is one and then loops: read a request,
 * record it, ask the script for a reply, send it piece by piece. All threads share one State,
 * whose mutex is held for bookkeeping but not while a connection reads, writes or runs the script.
 * Stopping works by shutting sockets down and waking pauses, so blocked threads return and can be
 * joined.
 */
#include "support/https_server.hpp"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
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

namespace nuvex::test {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

// mkdtemp replaces the X's in place, so afterwards pattern is the folder's real path. The script
// must leave ca.pem, server.pem and server.key there; the CA text is read back for callers that
// need it in memory.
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

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (boost::beast::iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Shared by the accept thread, the connection threads and the test. `mutex` guards the
// script, the records and the set of idle sockets.
struct TestServer::State {
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;

  std::mutex mutex;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::function<ScriptedReply(const SeenRequest&)> script;
  std::vector<SeenRequest> seen;
  std::size_t accepted = 0;
  std::size_t resumed = 0;
  std::map<std::size_t, int> idle;  // connection number -> descriptor waiting for a request
  std::map<std::size_t, int> open;  // every open connection
  std::vector<std::thread> connections;

  void serve(tcp::socket socket, std::size_t number);
  template <class Stream>
  void serve_stream(Stream& stream, int fd, std::size_t number);
  // Sleeps for d and returns true, or returns false as soon as the server stops, so a long delay
  // does not hold up the destructor.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !stopping_cv.wait_for(lock, d, [this] { return stopping; });
  }
};

namespace {

std::string reason(unsigned status) {
  return std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
}

template <class Stream>
bool send(Stream& stream, const std::string& bytes) {
  // With an error code a client that went away gives false; an exception would escape the
  // connection's thread and end the process.
  boost::system::error_code ec;
  asio::write(stream, asio::buffer(bytes), ec);
  return !ec;
}

}  // namespace

template <class Stream>
void TestServer::State::serve_stream(Stream& stream, int fd, std::size_t number) {
  // Lives across requests, since one read may already bring in bytes of the next request.
  boost::beast::flat_buffer buffer;
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      // Set under the same lock as the check of stopping. The connection counts as idle until a
      // whole request has been read, so a half-received one is idle too.
      idle[number] = fd;
    }
    // A parser serves one message only, so each request gets a new one; the body limit is lifted
    // for large uploads.
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code ec;
    bhttp::read(stream, buffer, parser, ec);
    {
      std::lock_guard lock(mutex);
      idle.erase(number);
    }
    // Covers a client that closed, a malformed request and a socket shut down by
    // close_idle_connections or the destructor.
    if (ec) return;
    SeenRequest request;
    request.method = std::string(parser.get().method_string());
    request.target = std::string(parser.get().target());
    for (const auto& f : parser.get()) {
      request.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    request.body = parser.get().body();
    request.connection = number;
    std::function<ScriptedReply(const SeenRequest&)> chosen;
    {
      std::lock_guard lock(mutex);
      // Recorded before the reply is made, so a test that has its reply also finds the request in
      // requests(). The script is copied so that it runs without the lock and may block or call
      // the server's own methods.
      seen.push_back(request);
      chosen = script;
    }
    ScriptedReply reply;
    if (chosen) {
      reply = chosen(request);
    } else {
      reply.body = {"ok"};
    }
    if (reply.close_before_reply) return;
    if (reply.head_delay.count() > 0 && !pause(reply.head_delay)) return;

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    std::size_t total = 0;
    for (const auto& piece : reply.body) total += piece.size();
    // A reply to HEAD still announces the length its body would have, but sends none of it.
    const bool bodyless = request.method == "HEAD" || reply.status == 204 || reply.status == 304;
    if (reply.chunked) {
      head += "transfer-encoding: chunked\r\n";
    } else if (reply.close_delimited) {
      // With no length and no chunks only the close marks the end of the body, so the connection
      // cannot be kept.
      reply.close_after = true;
    } else if (reply.status != 204 && reply.status != 304) {
      head += "content-length: " + std::to_string(total) + "\r\n";
    }
    if (reply.close_after) head += "connection: close\r\n";
    head += "\r\n";
    if (!send(stream, head)) return;
    if (!bodyless) {
      for (std::size_t i = 0; i < reply.body.size(); ++i) {
        // The check comes before the send: a value of 2 lets pieces 0 and 1 out. It takes effect
        // only if it is below the number of pieces. The hour's pause ends early when the server
        // stops.
        if (reply.stall_after && i == *reply.stall_after) {
          pause(std::chrono::hours(1));
          return;
        }
        // Leaves without the rest of the body or the last chunk, so the client can see that a
        // framed body is incomplete.
        if (reply.cut_after && i == *reply.cut_after) return;
        if (i > 0 && reply.gap.count() > 0 && !pause(reply.gap)) return;
        if (reply.before_piece) reply.before_piece(i);
        std::string piece = reply.body[i];
        if (reply.chunked) {
          // The chunk size is hexadecimal: a piece of 26 bytes goes out behind "1a". An empty
          // piece would read as the closing chunk.
          std::ostringstream size;
          size << std::hex << piece.size();
          piece = size.str() + "\r\n" + piece + "\r\n";
        }
        if (!send(stream, piece)) return;
      }
      if (reply.chunked && !send(stream, std::string("0\r\n\r\n"))) return;
    }
    if (reply.close_after) return;
  }
}

void TestServer::State::serve(tcp::socket socket, std::size_t number) {
  const int fd = socket.native_handle();
  {
    std::lock_guard lock(mutex);
    open[number] = fd;
  }
  if (tls) {
    asio::ssl::stream<tcp::socket&> stream(socket, *tls);
    boost::system::error_code ec;
    // A failed handshake just ends the connection, which has already been counted as accepted.
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec && SSL_session_reused(stream.native_handle())) {
      std::lock_guard lock(mutex);
      ++resumed;
    }
    if (!ec) serve_stream(stream, fd, number);
  } else {
    serve_stream(socket, fd, number);
  }
  // The lock is held until the socket is closed. Were the entries still listed after the close,
  // the system could reuse the descriptor number and a later shutdown would hit a stranger's
  // socket. No TLS close notification is sent, only the TCP shutdown.
  std::lock_guard lock(mutex);
  open.erase(number);
  idle.erase(number);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// The socket is listening before the constructor returns, so port() is valid and clients can
// connect at once.
TestServer::TestServer(Transport transport, const TestCertificates* certs, const std::string& address,
                       std::uint16_t port)
    : state_(std::make_shared<State>()) {
  if (transport == Transport::tls) {
    if (certs == nullptr) throw std::invalid_argument("TLS needs certificates");
    state_->tls.emplace(asio::ssl::context::tls_server);
    state_->tls->use_certificate_chain_file(certs->server_chain_file);
    state_->tls->use_private_key_file(certs->server_key_file, asio::ssl::context::pem);
  }
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // The thread holds its own reference to the state and does not touch the TestServer object.
  state_->accept_thread = std::thread([state = state_] {
    for (;;) {
      tcp::socket socket(state->io);
      boost::system::error_code ec;
      state->acceptor.accept(socket, ec);
      // Held from the check of stopping until the thread is stored, so no connection is added once
      // stopping has been set.
      std::lock_guard lock(state->mutex);
      if (state->stopping) return;
      if (ec) continue;
      const std::size_t number = ++state->accepted;
      state->connections.emplace_back(
          [state, s = std::move(socket), number]() mutable { state->serve(std::move(s), number); });
    }
  });
}

// The order matters. Shutting the open sockets ends blocked reads, the notification ends pauses,
// and shutting the acceptor ends the blocked accept. The accept thread is joined first, so the
// list of connections can no longer grow. That list is then joined without the lock, because each
// connection takes the lock on its way out.
TestServer::~TestServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (const auto& [n, fd] : state_->open) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stopping_cv.notify_all();
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  state_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mutex);
    threads.swap(state_->connections);
  }
  for (auto& t : threads) t.join();
}

std::uint16_t TestServer::port() const {
  return state_->acceptor.local_endpoint().port();
}

void TestServer::set_script(std::function<ScriptedReply(const SeenRequest&)> script) {
  std::lock_guard lock(state_->mutex);
  state_->script = std::move(script);
}

std::vector<SeenRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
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
  // Only shuts the sockets down; their threads notice and remove the entries later, so a second
  // call straight away may count the same connections again.
  for (const auto& [n, fd] : state_->idle) ::shutdown(fd, SHUT_RDWR);
  return state_->idle.size();
}

}  // namespace nuvex::test
