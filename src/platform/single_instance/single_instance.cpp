/*
 * Lets one process per user own an identifier, and makes later launches pass their folder and
 * arguments to it. A file lock decides who is first. The winner listens on a Unix socket from its
 * own thread, which reads a handover, confirms it with one byte and gives it to the handler, or
 * stores it until set_handler() is called. A later launch fails to get the lock, connects to that
 * socket, sends its message and waits for the byte.
 */
#include "platform/single_instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/unique_fd.hpp"
#include "platform/single_instance/handover_message.hpp"

namespace nuvex::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a second launch waits for a first one that holds the lock but is not listening yet.
constexpr auto kConnectPatience = 10s;
// Longer than kReadPatience, because the listener confirms only after it has finished reading.
constexpr auto kReplyPatience = 5s;
constexpr auto kReadPatience = 2s;
constexpr char kAck = 'k';

// Reads errno, so it must be called before anything else can change it.
std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A folder only this user can enter.
Outcome<std::string> private_folder(const std::string& identifier, const std::string& chosen) {
  std::string folder = chosen;
  if (folder.empty()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
      folder = runtime;
    } else {
      folder = "/tmp/" + identifier + "-" + std::to_string(getuid());
      // An existing folder is accepted here, since the checks below decide whether it may be used.
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Outcome<std::string>::failure(system_error("cannot create " + folder));
      }
    }
  }
  struct stat info {};
  // lstat() does not follow links, so a symbolic link fails the folder test even if it points to a
  // suitable folder.
  if (::lstat(folder.c_str(), &info) != 0) {
    return Outcome<std::string>::failure(system_error("cannot use " + folder));
  }
  // The mask picks the group's and others' permissions: 0700 leaves 0 and passes, 0755 leaves 055
  // and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
    return Outcome<std::string>::failure(folder + " is not a private folder of this user");
  }
  return folder;
}

Outcome<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero byte, which the copy below includes; a path that
  // fills the field exactly is refused.
  if (path.size() >= sizeof address.sun_path) {
    return Outcome<sockaddr_un>::failure("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// False once the deadline has passed, and also if poll() fails or is interrupted. A closed
// connection counts as readable, so the recv() that follows may return 0.
bool wait_readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd watch{fd, POLLIN, 0};
  return ::poll(&watch, 1, static_cast<int>(left.count())) > 0;
}

bool send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Only connecting is retried, with a new socket about every 100 ms. Once connected, a failure is
// final, so the message is not sent twice.
Outcome<Done> hand_over(const std::string& socket_path, const Handover& mine) {
  auto address = socket_address(socket_path);
  if (!address) return Outcome<Done>::failure(address.error());
  const auto give_up = Clock::now() + kConnectPatience;
  for (;;) {
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection) return Outcome<Done>::failure(system_error("socket"));
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
      if (!send_all(connection.get(), encode_handover(mine))) {
        return Outcome<Done>::failure(system_error("handover"));
      }
      ::shutdown(connection.get(), SHUT_WR);
      // Closing the sending side above marks the end of the message. Without it the listener would
      // go on reading until kReadPatience ran out.
      char reply = 0;
      if (wait_readable(connection.get(), Clock::now() + kReplyPatience) &&
          ::recv(connection.get(), &reply, 1, 0) == 1 && reply == kAck) {
        return done();
      }
      return Outcome<Done>::failure("the running instance did not confirm the handover");
    }
    if (Clock::now() >= give_up) {
      return Outcome<Done>::failure(system_error("the running instance does not answer"));
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

struct SingleInstance::Impl {
  // Declared first and therefore closed last: the lock is still held while the destructor removes
  // the socket, so the path cannot belong to a newer instance yet.
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd wake_read, wake_write;
  std::string socket_path;
  std::thread thread;
  std::mutex mutex;  // guards handler and pending
  std::function<void(Handover)> handler;
  std::vector<Handover> pending;

  ~Impl() {
    // The byte wakes poll() in listen_loop(), and the join makes sure the thread is done before
    // the descriptors and the mutex go. It also waits for a running handler, so the object must
    // not be destroyed from within a handler on that thread.
    if (thread.joinable()) {
      const char stop = 0;
      [[maybe_unused]] auto ignored = ::write(wake_write.get(), &stop, 1);
      thread.join();
    }
    if (listener) ::unlink(socket_path.c_str());
  }

  void listen_loop() {
    for (;;) {
      pollfd watch[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(watch, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at first, so a request to stop wins over a waiting connection.
      if (watch[1].revents) return;
      if (watch[0].revents & POLLIN) serve_one();
    }
  }

  void serve_one() {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    // Only this user's own processes may hand over.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != getuid()) {
      return;
    }
    std::string bytes;
    // One deadline for the whole message, so a slow sender cannot extend it with each piece.
    const auto deadline = Clock::now() + kReadPatience;
    char buffer[4096];
    // Reading stops once the size passes the limit, and decode_handover() then refuses the
    // message.
    while (bytes.size() <= kMaxHandoverBytes && wait_readable(connection.get(), deadline)) {
      const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
    auto handover = decode_handover(bytes);
    if (!handover) return;
    // Confirms receipt, not handling: it goes out before the handler runs, so a slow handler does
    // not hold up the other launch. A message that cannot be decoded gets no reply.
    send_all(connection.get(), std::string(1, kAck));
    std::function<void(Handover)> current;
    {
      std::lock_guard guard(mutex);
      if (!handler) {
        pending.push_back(std::move(*handover));
        return;
      }
      current = handler;
    }
    // Runs on the listener thread with the mutex released, so the handler may call set_handler().
    // The next connection waits until it returns.
    current(std::move(*handover));
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

Outcome<std::variant<std::unique_ptr<SingleInstance>, SingleInstance::HandedOver>> SingleInstance::acquire(
    const std::string& identifier, const Handover& mine, const std::string& folder) {
  using Result = Outcome<std::variant<std::unique_ptr<SingleInstance>, HandedOver>>;
  auto where = private_folder(identifier, folder);
  if (!where) return Result::failure(where.error());
  const std::string lock_path = *where + "/" + identifier + ".lock";
  const std::string socket_path = *where + "/" + identifier + ".sock";

  auto impl = std::make_unique<Impl>();
  // The lock lasts as long as this descriptor, and the system drops it when the process dies, so a
  // crash leaves no lock behind. The file itself stays: if it were removed, two processes could
  // each lock a different file of the same name.
  impl->lock = UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock) return Result::failure(system_error("cannot open " + lock_path));
  if (::flock(impl->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK means that another instance holds the lock; other errors say nothing about one
    // and are reported.
    if (errno != EWOULDBLOCK) return Result::failure(system_error("cannot lock " + lock_path));
    auto handed = hand_over(socket_path, mine);
    if (!handed) return Result::failure(handed.error());
    return Result::success(HandedOver{});
  }

  // We are the first: a socket left by a crashed instance is stale.
  auto address = socket_address(socket_path);
  if (!address) return Result::failure(address.error());
  ::unlink(socket_path.c_str());
  impl->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return Result::failure(system_error("socket"));
  // bind() creates the socket file and fails if the path exists, hence the unlink() before it,
  // which only the holder of the lock reaches.
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
      ::listen(impl->listener.get(), 8) != 0) {
    return Result::failure(system_error("cannot listen on " + socket_path));
  }
  impl->socket_path = socket_path;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return Result::failure(system_error("pipe"));
  impl->wake_read = UniqueFd(wake[0]);
  impl->wake_write = UniqueFd(wake[1]);
  // Started last, when all that the loop uses is in place. The raw pointer stays valid as the
  // unique_ptr moves, because Impl itself does not, and its destructor joins the thread.
  impl->thread = std::thread([raw = impl.get()] { raw->listen_loop(); });
  return Result::success(std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl))));
}

// Handovers that came before the handler run here, on the caller's thread and in order of arrival;
// later ones run on the listener thread. Storing the handler and taking the list under one lock
// ensures that none is lost or delivered twice.
void SingleInstance::set_handler(std::function<void(Handover)> handler) {
  std::vector<Handover> earlier;
  {
    std::lock_guard guard(impl_->mutex);
    impl_->handler = handler;
    earlier.swap(impl_->pending);
  }
  for (auto& handover : earlier) handler(std::move(handover));
}

}  // namespace nuvex::platform
