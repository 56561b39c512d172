// The timing half of bench/companions: how soon a pop-up window maps once its request has been
// answered, seen by an X client watching the root window's children.
//   nuvex-popup-bench-driver toast ROUNDS FIRST_ID WIDTHxHEIGHT
//     posts a new track (ids FIRST_ID, FIRST_ID + 1, …) with pop-ups on to 127.0.0.1:17600 and
//     times its 204 to the map of a window of that size, then waits for it to hide again;
//   nuvex-popup-bench-driver dunst ROUNDS
//     asks the session bus's notification daemon for a notification, times the reply to the map
//     of its window, then closes it.
// Prints one line per round: the milliseconds from the answer to the map (negative when the window
// mapped before the answer came), whether the window manager placed the window ("managed") or not
// ("override-redirect"), and the milliseconds from sending the request to the map; or "missed".

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct MapEvent {
  bool mapped = false;             // false: unmapped
  bool override_redirect = false;  // placed by its program, not by the window manager
  Window window = 0;
  int width = 0;
  int height = 0;
  Clock::time_point at;
};

int ignore_x_error(Display*, XErrorEvent*) {
  return 0;  // a window that is gone again before its size is read
}

// Watches maps and unmaps of the root window's children on a connection of its own, on a thread
// it owns; each event is stamped as it is read. The events are kept under the mutex.
class MapWatcher {
 public:
  MapWatcher() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSetErrorHandler(ignore_x_error);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~MapWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  [[nodiscard]] bool open() const { return display_ != nullptr; }

  std::size_t mark() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  // The first event from index `from` on that `wanted` accepts, waiting until `deadline`.
  std::optional<MapEvent> wait(std::size_t from, const std::function<bool(const MapEvent&)>& wanted,
                               Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (std::size_t i = from;;) {
      for (; i < events_.size(); ++i) {
        if (wanted(events_[i])) return events_[i];
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && i == events_.size()) {
        return std::nullopt;
      }
    }
  }

 private:
  void run() {
    const int fd = ConnectionNumber(display_);
    while (!stop_) {
      pollfd watch{fd, POLLIN, 0};
      if (XPending(display_) == 0 && ::poll(&watch, 1, 50) <= 0) continue;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        const auto at = Clock::now();
        if (event.type != MapNotify && event.type != UnmapNotify) continue;
        MapEvent seen;
        seen.mapped = event.type == MapNotify;
        seen.override_redirect = seen.mapped && event.xmap.override_redirect;
        seen.window = seen.mapped ? event.xmap.window : event.xunmap.window;
        seen.at = at;
        XWindowAttributes attributes{};
        if (seen.mapped && XGetWindowAttributes(display_, seen.window, &attributes)) {
          seen.width = attributes.width;
          seen.height = attributes.height;
        }
        std::lock_guard lock(mutex_);
        events_.push_back(seen);
        changed_.notify_all();
      }
    }
  }

  Display* display_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MapEvent> events_;
  std::thread thread_;
};

// POSTs `body` to `path` on 127.0.0.1:17600; the time its status line arrived, if it was 204.
std::optional<Clock::time_point> post_expecting_204(const std::string& path, const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(17600);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  const std::string request = "POST " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:17600\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string reply;
  char buffer[1024];
  while (reply.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  const auto at = Clock::now();
  if (!reply.starts_with("HTTP/1.1 204")) return std::nullopt;
  return at;
}

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void print_round(const std::optional<MapEvent>& map, Clock::time_point sent, Clock::time_point answered) {
  if (map) {
    std::printf("%.2f %s %.2f\n", milliseconds(map->at - answered),
                map->override_redirect ? "override-redirect" : "managed", milliseconds(map->at - sent));
  } else {
    std::printf("missed\n");
  }
  std::fflush(stdout);
}

// Waits for `map`'s window to be unmapped, then a moment more before the next round.
bool unmapped_again(MapWatcher& watcher, std::size_t from, const MapEvent& map, Clock::duration limit) {
  const Window window = map.window;
  if (!watcher.wait(
          from, [&](const MapEvent& e) { return !e.mapped && e.window == window; }, Clock::now() + limit)) {
    std::cerr << "popup bench: the window did not go away again\n";
    return false;
  }
  std::this_thread::sleep_for(300ms);
  return true;
}

int toast_rounds(MapWatcher& watcher, int rounds, int first_id, int width, int height) {
  for (int round = 0; round < rounds; ++round) {
    const std::string body = R"({"track":{"id":)" + std::to_string(first_id + round) +
                             R"(,"title":"Night Drive","artist":"The Loopbacks"},"notifyPopups":true})";
    const auto from = watcher.mark();
    const auto sent = Clock::now();
    const auto answered = post_expecting_204("/control/state", body);
    if (!answered) {
      std::cerr << "popup bench: the state post was not answered with 204\n";
      return 1;
    }
    const auto map = watcher.wait(
        from, [&](const MapEvent& e) { return e.mapped && e.width == width && e.height == height; },
        *answered + 10s);
    print_round(map, sent, *answered);
    if (!map) continue;
    // The pop-up hides itself after its lifetime; the next one must map anew.
    if (!unmapped_again(watcher, from, *map, 15s)) return 1;
  }
  return 0;
}

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

VariantPtr call_notifications(GDBusConnection* bus, const char* method, GVariant* parameters,
                              const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      method, parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::cerr << "popup bench: " << method << ": " << (error ? error->message : "failed") << "\n";
    if (error) g_error_free(error);
  }
  return VariantPtr(reply);
}

int dunst_rounds(MapWatcher& watcher, int rounds) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "popup bench: no session bus: " << (error ? error->message : "") << "\n";
    if (error) g_error_free(error);
    return 1;
  }
  std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> owned(
      bus, [](GDBusConnection* b) { g_object_unref(b); });
  for (int round = 0; round < rounds; ++round) {
    const auto from = watcher.mark();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    const auto sent = Clock::now();
    auto reply = call_notifications(bus, "Notify",
                                    g_variant_new("(susssasa{sv}i)", "Nuvex Music", 0u, "", "Night Drive",
                                                  "The Loopbacks", &actions, &hints, 10000),
                                    "(u)");
    const auto answered = Clock::now();
    if (!reply) return 1;
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    const auto map = watcher.wait(
        from, [](const MapEvent& e) { return e.mapped; }, answered + 10s);
    print_round(map, sent, answered);
    if (!call_notifications(bus, "CloseNotification", g_variant_new("(u)", id), "()")) return 1;
    if (map && !unmapped_again(watcher, from, *map, 10s)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  int width = 0;
  int height = 0;
  const bool toast = mode == "toast" && argc == 5 && std::sscanf(argv[4], "%dx%d", &width, &height) == 2;
  if (!toast && !(mode == "dunst" && argc == 3)) {
    std::cerr << "usage: nuvex-popup-bench-driver toast ROUNDS FIRST_ID WIDTHxHEIGHT | dunst ROUNDS\n";
    return 2;
  }
  MapWatcher watcher;
  if (!watcher.open()) {
    std::cerr << "popup bench: cannot open the X display\n";
    return 1;
  }
  const int rounds = std::atoi(argv[2]);
  return toast ? toast_rounds(watcher, rounds, std::atoi(argv[3]), width, height)
               : dunst_rounds(watcher, rounds);
}
