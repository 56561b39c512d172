// The GTK/WebKit application layer under the test bed's X server and window manager.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.hpp"
#include "platform/webview/application.hpp"
#include "support/eventually.hpp"
#include "support/test_server.hpp"

namespace nuvex::platform {
namespace {

using namespace std::chrono_literals;

// Records what the pages fetch and answers each with an open CORS header, so that a page of any
// origin may fetch from it.
test::TestServer report_server(std::uint16_t port = 0) {
  // Port 0 lets the system pick a free port, which callers read back with port(). A fixed port is
  // for a server that has to appear at an address a page already asks for.
  test::TestServer server({.port = port});
  server.otherwise(
      test::replying({.headers = {{"access-control-allow-origin", "*"}, {"content-type", "text/plain"}},
                      .body = "ok",
                      .close_after = true}));
  return server;
}

// The page reports what it sees of the desktop marker, then polls every 300 ms.
constexpr const char* kPage = R"html(<!doctype html>
<html><body style="background:#0d0d0f;color:#9fe8ff"><h1>fixture</h1>
<script>
const query = new URLSearchParams(location.search);
const base = 'http://127.0.0.1:' + query.get('port');
const label = query.get('label');
const marker = window.__NUVEX_DESKTOP__;
try { window.__NUVEX_DESKTOP__ = 42; } catch (e) {}
const report = new URLSearchParams({
  label, page: location.pathname, type: typeof marker,
  frozen: String(marker !== undefined && Object.isFrozen(marker)),
  names: String(marker ? Object.getOwnPropertyNames(marker).length : -1),
  kept: String(window.__NUVEX_DESKTOP__ === marker),
  handlers: String(Object.keys((window.webkit && window.webkit.messageHandlers) || {}).length),
});
fetch(base + '/report?' + report);
setInterval(() => fetch(base + '/tick?label=' + label), 300);
</script></body></html>)html";

// One page serves all three paths and reports its own location.pathname. The port and label are in
// the query, which only the page's script reads; any other path gets no reply.
std::optional<SchemeReply> serve(std::string_view path) {
  if (path == "/" || path == "/index.html" || path == "/second.html") {
    std::string page = kPage;
    return SchemeReply{{page.begin(), page.end()}, "text/html"};
  }
  return std::nullopt;
}

WindowConfig page_window(const std::string& label, uint16_t port, bool desktop_host,
                         const std::string& page = "/") {
  WindowConfig config;
  config.label = label;
  config.title = "fixture " + label;
  config.url = "nuvex://localhost" + page + "?port=" + std::to_string(port) + "&label=" + label;
  config.inner_size = {480, 320};
  config.desktop_host = desktop_host;
  return config;
}

// Runs `scenario` on a plain thread while this (main) thread runs the event loop; the loop
// ends after the scenario.
int run_scenario(Application& app, std::function<void(AppHandle&)> scenario) {
  // Declared outside the hook because the thread goes on after the hook has returned.
  std::thread worker;
  app.set_setup_hook([&](Application& running) {
    // `scenario` may be captured by reference since the thread is joined before this function
    // returns; the handle is copied because the hook's own is gone by then.
    worker = std::thread([handle = running.handle(), &scenario] {
      // A failed ASSERT in the scenario returns from the scenario only, so the exit request below
      // is still made and the loop ends.
      scenario(*handle);
      handle->request_exit(0);
    });
    return done();
  });
  const int code = app.run();
  // If the loop ended without the setup hook having run, there is no thread to join.
  if (worker.joinable()) worker.join();
  return code;
}

// On failure the reason is recorded as a test failure and null is returned, so each test checks
// the pointer before it goes on.
std::unique_ptr<Application> make_app(std::vector<WindowConfig> windows,
                                      std::function<void(const std::string&)> open_external = {}) {
  ApplicationOptions options;
  options.identifier = "com.quillbay.music.webview-test";
  options.scheme_handler = serve;
  options.windows = std::move(windows);
  options.open_external = std::move(open_external);
  auto app = Application::create(std::move(options));
  EXPECT_TRUE(app.ok()) << app.error();
  return app ? std::move(app).value() : nullptr;
}

// Polls `condition` on the main thread until it holds or `limit` passes.
bool eventually(AppHandle& handle, const std::function<bool(WindowOps&)>& condition,
                std::chrono::milliseconds limit = 5s) {
  // The steady clock keeps the limit right when the system time is changed. Time spent waiting for
  // the main thread counts too.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // The condition returns a plain bool, which is wrapped because `call` passes on an Outcome. A
    // call that fails counts as "not yet" and is tried again until the limit.
    auto held = handle.call([&](WindowOps& ops) { return Outcome<bool>(condition(ops)); });
    if (held && *held) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Two windows load the same page and differ only in `desktop_host`, so a difference in their
// reports comes from that flag.
TEST(Webview, PagesComeThroughTheAppSchemeAndOnlyTheDesktopHostHasTheMarker) {
  test::TestServer server = report_server();
  auto app = make_app({page_window("main", server.port(), true), page_window("plain", server.port(), false)});
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle&) {
    auto main_report = server.wait_for("/report?label=main", 30s);
    auto plain_report = server.wait_for("/report?label=plain", 30s);
    // Both reports have to be there before they are looked into below.
    ASSERT_TRUE(main_report && plain_report);
    EXPECT_EQ(main_report->header("origin"), "nuvex://localhost");
    // The page tried to overwrite the marker with 42 before reporting. "kept=true" says that this
    // had no effect, and "names=0" with "frozen=true" that the marker is an empty object which
    // cannot be filled.
    const std::string& main = main_report->target;
    EXPECT_NE(main.find("type=object"), std::string::npos) << main;
    EXPECT_NE(main.find("frozen=true"), std::string::npos) << main;
    EXPECT_NE(main.find("names=0"), std::string::npos) << main;
    EXPECT_NE(main.find("kept=true"), std::string::npos) << main;
    EXPECT_NE(main.find("handlers=0"), std::string::npos) << main;  // no native calls at all
    EXPECT_NE(plain_report->target.find("type=undefined"), std::string::npos) << plain_report->target;
  });
}

TEST(Webview, PagesReachTheLoopbackServerWhateverProxyTheSystemNames) {
  // The proxy is a recording server as well, so a request sent to it by mistake would be answered
  // and counted instead of being lost.
  test::TestServer proxy = report_server();
  test::TestServer server = report_server();
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::setenv(name, proxy_url.c_str(), 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto app = make_app({page_window("main", server.port(), true)});
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle&) {
    EXPECT_TRUE(server.wait_for("/report?label=main", 30s));
    EXPECT_TRUE(server.wait_for("/tick?label=main", 5s));
  });
  // Neither the report nor the ticks may have gone by way of the proxy.
  EXPECT_EQ(proxy.requests().size(), 0u);
}

TEST(Webview, HiddenWindowKeepsItsTimerRate) {
  test::TestServer server = report_server();
  auto app = make_app({page_window("main", server.port(), true)});
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle& handle) {
    // A first tick shows that the page's timer is running before the window is hidden; otherwise a
    // slow start could look like a throttled timer.
    ASSERT_TRUE(server.wait_for("/tick?label=main", 30s));
    ASSERT_TRUE(handle.call([](WindowOps& ops) { return ops.hide("main"); }));
    std::this_thread::sleep_for(1s);  // let the page notice it is hidden
    // Counted as a difference, since the ticks from before and just after hiding are in the total.
    const size_t before = server.count("/tick");
    std::this_thread::sleep_for(4s);
    const size_t ticks = server.count("/tick") - before;
    // 300 ms timers give about 13 in 4 s; a throttled hidden page gives 4.
    EXPECT_GE(ticks, 8u);
  });
}

// The window events of the loads and web processes, as the main thread reported them.
class LoadEvents {
 public:
  // The hook keeps `this`, so the object has to live until the loop has ended. It runs on the main
  // thread while a scenario may be reading, hence the lock. Returning false leaves the event to
  // the application's own handling.
  void hook(Application& app) {
    app.set_window_event_hook([this](WindowOps&, const WindowEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      return false;
    });
  }
  // Returns copies in the order of arrival, so the caller can look at them without holding the
  // lock while more events come in.
  std::vector<WindowEvent> of(WindowEventKind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<WindowEvent> out;
    for (const auto& e : events_) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

 private:
  // Mutable because `of` is const and still has to lock.
  mutable std::mutex mutex_;
  std::vector<WindowEvent> events_;
};

// A page whose server is not there yet is loaded again until it comes; each failure is told
// with WebKit's reason.
TEST(Webview, APageThatFailedToLoadIsLoadedAgain) {
  // The port outlives the server that found it: the page is pointed at it first, and a new server
  // takes it over later.
  uint16_t port = 0;
  {
    test::TestServer taken;  // an unused port, closed again: connections are refused
    port = taken.port();
  }
  WindowConfig window = page_window("late", port, false);
  // Replaces the app scheme address by one on the server, since the scheme handler would answer at
  // once and could not fail.
  window.url = "http://127.0.0.1:" + std::to_string(port) + "/late";
  auto app = make_app({window});
  ASSERT_TRUE(app);
  LoadEvents events;
  events.hook(*app);
  run_scenario(*app, [&](AppHandle&) {
    std::this_thread::sleep_for(4s);  // the first loads and retries fail
    // Started on the port the window has been asking for all along. Nothing tells the page that
    // the server is there, so a request for /late can only come from a further retry.
    test::TestServer server = report_server(port);
    EXPECT_TRUE(server.wait_for("/late", 40s));
  });
  // Read after the loop has ended, so no more events can arrive. At least one failure is expected;
  // how many depends on the timing of the retries.
  const auto failed = events.of(WindowEventKind::load_failed);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front().label, "late");
  EXPECT_FALSE(failed.front().detail.empty());
}

// One window showing `path` of `server`, whose loads stall after 5 s (a web process starts in
// about 0.2 s here, more on a loaded machine); its events go to `events`.
std::unique_ptr<Application> app_with_stall_limit(const test::TestServer& server, const std::string& path,
                                                  LoadEvents& events) {
  // The window's label is "page" whatever the path is. `events` is referred to by the hook, so the
  // caller has to keep it until the loop has ended.
  WindowConfig window = page_window("page", server.port(), false);
  window.url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
  // This number comes back in the failure's text, "not loaded after 5000 ms".
  window.load_stall_limit = 5000ms;
  auto app = make_app({window});
  // Without an application there is nothing to hook; the caller sees the null and stops.
  if (app) events.hook(*app);
  return app;
}

// A load whose document never comes is given up after the window's limit: its web process is
// ended, which is told, and the page is asked for again.
TEST(Webview, AStalledLoadIsGivenUpAndTriedAgain) {
  test::TestServer server;
  // The reply is held back for 60 s, far longer than the 5 s limit, so the load has to be given up
  // before the server says anything.
  server.on("/stall", test::Reply{.head_delay = 60s});
  LoadEvents events;
  auto app = app_with_stall_limit(server, "/stall", events);
  ASSERT_TRUE(app);
  // The second request is the retry. The result of the wait is not used here because the count is
  // checked after the loop.
  run_scenario(*app, [&](AppHandle&) { test::eventually([&] { return server.count("/stall") >= 2; }); });
  EXPECT_GE(server.count("/stall"), 2u);
  const auto failed = events.of(WindowEventKind::load_failed);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front().detail, "not loaded after 5000 ms");
  // The text tells this end from a crash, which is reported as "crashed".
  const auto ended = events.of(WindowEventKind::web_process_ended);
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.front().detail, "ended by the program");
}

// A page that has its document may load the rest as slowly as its server sends it.
TEST(Webview, ASlowPartOfALoadedPageIsWaitedFor) {
  test::TestServer server;
  // The document itself comes at once; only the image it names is held back, for 60 s.
  server.on("/page", test::Reply{.headers = {{"content-type", "text/html"}},
                                 .body = "<!doctype html><img src=\"/slow.png\">",
                                 .close_after = true});
  server.on("/slow.png", test::Reply{.head_delay = 60s});
  LoadEvents events;
  auto app = app_with_stall_limit(server, "/page", events);
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle&) {
    // The image is asked for only after the document has been read, so from here on the page has
    // its document and just a part is missing.
    ASSERT_TRUE(server.wait_for("/slow.png", 20s));
    std::this_thread::sleep_for(6s);  // longer than the limit
  });
  // A second request for the page would mean that it had been given up and loaded again.
  EXPECT_EQ(server.count("/page"), 1u);
  EXPECT_TRUE(events.of(WindowEventKind::load_failed).empty());
  EXPECT_TRUE(events.of(WindowEventKind::web_process_ended).empty());
}

// The web processes this test process started.
std::vector<pid_t> own_web_processes() {
  // Only direct children of this process are listed, so web processes of other programs on the
  // machine are not touched by the test that kills them.
  std::vector<pid_t> pids;
  std::istringstream lines(
      test::command_output("pgrep -P " + std::to_string(getpid()) + " -f WebKitWebProcess"));
  // Reading stops at the first thing that is no number or at the end, so no match gives an empty
  // list.
  for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
  return pids;
}

// A web process that dies is told, and its page is loaded again in a new one.
TEST(Webview, APageWhoseWebProcessDiedIsLoadedAgain) {
  test::TestServer server = report_server();
  auto app = make_app({page_window("main", server.port(), false)});
  ASSERT_TRUE(app);
  LoadEvents events;
  events.hook(*app);
  run_scenario(*app, [&](AppHandle&) {
    // A tick shows that the page's script is running, so its web process exists and can be found.
    ASSERT_TRUE(server.wait_for("/tick", 20s));
    const auto before = own_web_processes();
    ASSERT_FALSE(before.empty());
    // SIGKILL cannot be caught, so the process has no chance to end in an orderly way.
    for (pid_t pid : before) ::kill(pid, SIGKILL);
    // The first page_loaded is the original load, the second the one after the kill.
    test::eventually([&] { return events.of(WindowEventKind::page_loaded).size() >= 2; });
  });
  const auto ended = events.of(WindowEventKind::web_process_ended);
  // One window lost its process once, so exactly one event is expected; a second would mean that
  // the new process had ended too.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended.front().label, "main");
  EXPECT_EQ(ended.front().detail, "crashed");
  EXPECT_EQ(events.of(WindowEventKind::page_loaded).size(), 2u);
}

// Windows opened before the loop start their pages at once; the loop opens no second set, and
// the windows are there when the setup hook runs.
TEST(Webview, WindowsOpenedBeforeTheLoopAreOpenedOnce) {
  test::TestServer server = report_server();
  auto app = make_app({page_window("main", server.port(), true)});
  ASSERT_TRUE(app);
  LoadEvents events;
  events.hook(*app);
  // The hook for the events is set before this call, so that the first load cannot be missed.
  ASSERT_TRUE(app->open_windows());
  // A second call is refused rather than opening the same labels again.
  EXPECT_FALSE(app->open_windows());
  bool there_at_setup = false;
  std::thread worker;
  // Written out instead of using run_scenario because the test has to look at the windows inside
  // the setup hook itself.
  app->set_setup_hook([&](Application& running) {
    there_at_setup = running.ops().has_window("main");
    worker = std::thread([handle = running.handle(), &server, &events] {
      EXPECT_TRUE(server.wait_for("/report?label=main", 30s));
      EXPECT_TRUE(test::eventually([&] { return !events.of(WindowEventKind::page_loaded).empty(); }));
      // Gives a second set of pages, were there one, time to report before the counts are taken.
      std::this_thread::sleep_for(1s);
      handle->request_exit(0);
    });
    return done();
  });
  EXPECT_EQ(app->run(), 0);
  worker.join();
  EXPECT_TRUE(there_at_setup);
  // Exactly one report and one load: the windows from before the loop were used again and not
  // opened anew.
  EXPECT_EQ(server.count("/report?label=main"), 1u);
  EXPECT_EQ(events.of(WindowEventKind::page_loaded).size(), 1u);
}

TEST(Webview, WindowOperationsByLabel) {
  test::TestServer server = report_server();
  auto hidden = page_window("side", server.port(), false);
  // Starts out of sight, so that show and hide can be seen to change something.
  hidden.visible = false;
  auto app = make_app({page_window("main", server.port(), true), hidden});
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle& handle) {
    // Gives an Outcome, which the checks below unwrap; an unknown label would be a failure and not
    // "false".
    auto visible = [&](const char* label) {
      return handle.call([label](WindowOps& ops) { return ops.is_visible(label); });
    };
    EXPECT_TRUE(*visible("main"));
    EXPECT_FALSE(*visible("side"));
    handle.call([](WindowOps& ops) { return ops.show("side"); });
    EXPECT_TRUE(*visible("side"));
    handle.call([](WindowOps& ops) { return ops.hide("side"); });
    EXPECT_FALSE(*visible("side"));

    // Two layers: the Outcome says whether the question could be asked, the optional inside
    // whether there is a monitor.
    auto monitor = handle.call([](WindowOps& ops) { return ops.primary_monitor("main"); });
    ASSERT_TRUE(monitor && monitor->has_value());
    EXPECT_EQ((*monitor)->size, (PhysicalSize{1600, 1000}));  // the test bed's screen
    EXPECT_EQ((*monitor)->scale, 1.0);
    EXPECT_EQ(*handle.call([](WindowOps& ops) { return ops.scale_factor("main"); }), 1.0);

    handle.call([](WindowOps& ops) { return ops.set_position("main", {200, 150}); });
    // The window manager does the moving and may take a while, so the position is polled. The 2
    // pixels allow for small differences in how it places the frame.
    EXPECT_TRUE(eventually(handle, [](WindowOps& ops) {
      auto at = ops.outer_position("main");
      return at && std::abs(at->x - 200) <= 2 && std::abs(at->y - 150) <= 2;
    }));
    // The outer size may include a frame, so it is at least the 480x320 asked for the inside.
    auto size = handle.call([](WindowOps& ops) { return ops.outer_size("main"); });
    ASSERT_TRUE(size);
    EXPECT_GE(size->width, 480u);
    EXPECT_GE(size->height, 320u);

    handle.call([](WindowOps& ops) { return ops.set_focus("main"); });
    EXPECT_TRUE(eventually(handle, [](WindowOps& ops) {
      auto fore = ops.is_foreground("main");
      return fore && *fore;
    }));
    // Visibility and foreground go together: a hidden window is not in front, and this holds as
    // soon as hide has returned.
    handle.call([](WindowOps& ops) { return ops.hide("main"); });
    EXPECT_FALSE(*handle.call([](WindowOps& ops) { return ops.is_foreground("main"); }));
    handle.call([](WindowOps& ops) { return ops.show("main"); });

    // Only the success of the calls is checked here; the pop-up test below clicks to see what
    // ignoring the cursor does.
    EXPECT_TRUE(handle.call([](WindowOps& ops) { return ops.set_ignore_cursor_events("main", true); }));
    EXPECT_TRUE(handle.call([](WindowOps& ops) { return ops.set_ignore_cursor_events("main", false); }));
    EXPECT_TRUE(handle.call([](WindowOps& ops) { return ops.set_always_on_top("main", true); }));

    // The script below needs a page that has loaded; the report shows that it has.
    ASSERT_TRUE(server.wait_for("/report?label=main", 30s));
    handle.call([&](WindowOps& ops) {
      return ops.evaluate_script("main",
                                 "fetch('http://127.0.0.1:" + std::to_string(server.port()) + "/evaluated')");
    });
    EXPECT_TRUE(server.wait_for("/evaluated", 10s));

    // An unknown label is an error that names the label, while has_window just answers false.
    auto missing = handle.call([](WindowOps& ops) { return ops.show("nowhere"); });
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("nowhere"), std::string::npos);
    EXPECT_FALSE(
        handle.call([](WindowOps& ops) { return Outcome<bool>(ops.has_window("nowhere")); }).value());
  });
}

// The hook decides on each close request: true means that it has dealt with it and the window
// stays, false lets the window be closed.
TEST(Webview, CloseRequestsGoThroughTheHook) {
  test::TestServer server = report_server();
  auto app = make_app({page_window("keep", server.port(), false), page_window("drop", server.port(), false)});
  ASSERT_TRUE(app);
  std::mutex mutex;
  std::vector<std::string> closes;
  app->set_window_event_hook([&](WindowOps& ops, const WindowEvent& event) {
    // The hook gets the load events as well, which are left to the application.
    if (event.kind != WindowEventKind::close_requested) return false;
    std::lock_guard lock(mutex);
    closes.push_back(event.label);
    if (event.label != "keep") return false;
    // Already on the main thread here, so `ops` is used directly and not through the handle.
    ops.hide(event.label);
    return true;
  });
  run_scenario(*app, [&](AppHandle& handle) {
    handle.call([](WindowOps& ops) { return ops.close("keep"); });
    handle.call([](WindowOps& ops) { return ops.close("drop"); });
    // "keep" was asked first, so once "drop" is gone both requests have been handled and "keep"
    // can be checked without waiting.
    EXPECT_TRUE(eventually(handle, [](WindowOps& ops) { return !ops.has_window("drop"); }));
    EXPECT_TRUE(handle.call([](WindowOps& ops) { return Outcome<bool>(ops.has_window("keep")); }).value());
    EXPECT_FALSE(*handle.call([](WindowOps& ops) { return ops.is_visible("keep"); }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(closes, (std::vector<std::string>{"keep", "drop"}));
  });
}

// Links leading out of the app's origin are passed to open_external, which here only notes them,
// so no browser is started.
TEST(Webview, DesktopHostWindowNeverLeavesItsOrigin) {
  test::TestServer server = report_server();
  std::mutex mutex;
  std::vector<std::string> opened;
  // Called while the scenario reads the list from its own thread, hence the lock around each
  // access.
  auto app = make_app({page_window("main", server.port(), true)}, [&](const std::string& uri) {
    std::lock_guard lock(mutex);
    opened.push_back(uri);
  });
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle& handle) {
    ASSERT_TRUE(server.wait_for("/report?label=main", 30s));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    auto run = [&](const std::string& script) {
      handle.call([&](WindowOps& ops) { return ops.evaluate_script("main", script); });
    };
    auto opened_count = [&] {
      std::lock_guard lock(mutex);
      return opened.size();
    };
    // Waits up to 100 * 100 ms, about 10 s, and returns the count, so a failed check prints how
    // many there were.
    auto wait_opened = [&](size_t n) {
      for (int i = 0; i < 100 && opened_count() < n; ++i) std::this_thread::sleep_for(100ms);
      return opened_count();
    };
    // The window has to stay on its page: the scripts that follow run in that same page.
    run("location.href = '" + base + "/outside'");
    EXPECT_EQ(wait_opened(1), 1u);
    run("window.open('" + base + "/popup')");
    EXPECT_EQ(wait_opened(2), 2u);
    // Not a web link: neither followed nor handed to the browser.
    run("location.href = 'file:///etc/hostname'");
    std::this_thread::sleep_for(500ms);
    // A page of its own origin still loads.
    run("location.href = 'nuvex://localhost/second.html?port=" + std::to_string(server.port()) +
        "&label=second'");
    // The new label comes from the query, so this report can only be from the second page and not
    // from the first.
    EXPECT_TRUE(server.wait_for("/report?label=second", 30s));
    // The test server is the address of both links, so a window that had followed them would show
    // up in its counts.
    EXPECT_EQ(server.count("/outside"), 0u);
    EXPECT_EQ(server.count("/popup"), 0u);
    std::lock_guard lock(mutex);
    // The list has to match exactly, which also shows that the file address was not passed on.
    EXPECT_EQ(opened, (std::vector<std::string>{base + "/outside", base + "/popup"}));
  });
}

// The X window's size as the window manager gave it, "WIDTHxHEIGHT".
std::string window_size(const std::string& title) {
  // The title is matched from start to end, so "fixture main" does not find a longer title; of
  // several windows the first is taken.
  const std::string id = test::command_output("xdotool search --name '^" + title + "$' | head -n 1");
  if (id.empty()) return {};
  std::istringstream lines(test::command_output("xdotool getwindowgeometry --shell " + id));
  // The tool prints lines like "WIDTH=480" and "HEIGHT=320", which become "480x320". Lines without
  // "=" are skipped.
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields["WIDTH"] + "x" + fields["HEIGHT"];
}

TEST(Webview, PageFullScreenFillsTheScreenAndLeavesIt) {
  test::TestServer server = report_server();
  auto app = make_app({page_window("main", server.port(), true)});
  ASSERT_TRUE(app);
  // The screen's size is asked for and not written down, so the test does not depend on the test
  // bed's resolution.
  std::istringstream display(test::command_output("xdotool getdisplaygeometry"));
  std::string width, height;
  display >> width >> height;
  const std::string screen = width + "x" + height;
  run_scenario(*app, [&](AppHandle& handle) {
    ASSERT_TRUE(server.wait_for("/report?label=main", 30s));
    auto run = [&](const std::string& script) {
      handle.call([&](WindowOps& ops) { return ops.evaluate_script("main", script); });
    };
    // The window manager resizes in its own time, so this tries 50 times and then returns the last
    // size for the check to print.
    auto size_becomes = [&](const std::string& wanted) {
      for (int i = 0; i < 50 && window_size("fixture main") != wanted; ++i)
        std::this_thread::sleep_for(100ms);
      return window_size("fixture main");
    };
    EXPECT_EQ(size_becomes("480x320"), "480x320");
    // `base` is a constant of the page's own script and is still known to scripts run later.
    // Success and failure both fetch an address starting with /full, so the wait below ends either
    // way and the target tells which it was.
    run("document.documentElement.requestFullscreen().then("
        "() => fetch(base + '/full?on=' + (document.fullscreenElement !== null)),"
        "e => fetch(base + '/full?error=' + e.name))");
    auto entered = server.wait_for("/full", 10s);
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->target, "/full?on=true");
    // The page believing itself full screen is not enough: the X window has to have the screen's
    // size too.
    EXPECT_EQ(size_becomes(screen), screen);
    run("document.exitFullscreen().then(() => fetch(base + '/left?on=' + (document.fullscreenElement !== "
        "null)))");
    auto left = server.wait_for("/left", 10s);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->target, "/left?on=false");
    // Leaving has to bring back the size from before, not just end the full-screen state.
    EXPECT_EQ(size_becomes("480x320"), "480x320");
  });
}

// What `xwininfo` reports of the X window `id` under `key` (e.g. "Map State").
std::string window_info(const std::string& id, const std::string& key) {
  // Looks for the first line whose part before the colon is exactly `key`. In "  Map State:
  // IsViewable" the name starts at 2 and the colon is at 11, so 9 characters are compared and
  // "IsViewable" is returned. A key that is not there gives an empty text.
  std::istringstream lines(test::command_output("xwininfo -id " + id));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto name = line.find_first_not_of(' ');
    if (line.compare(name, colon - name, key) != 0) continue;
    // Skips the blanks after the colon, whose number varies since the values are lined up.
    const auto value = line.find_first_not_of(' ', colon + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return {};
}

// A pop-up is no window manager's: it is on screen where it was put as soon as it is shown,
// above a window raised after it, and it never takes the focus.
TEST(Webview, APopUpMapsAtOnceWhereItIsPutAboveTheOthersAndUnfocused) {
  // Uses two windows at known places, so that one point on the screen lies in both and a click
  // shows which is on top.
  test::TestServer server = report_server();
  auto card = page_window("card", server.port(), false);
  card.inner_size = {200, 80};
  card.visible = false;
  card.focused = false;
  card.resizable = false;
  card.popup = true;
  auto app = make_app({page_window("main", server.port(), false), card});
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle& handle) {
    // The card's page loads and reports although its window is still hidden.
    ASSERT_TRUE(server.wait_for("/report?label=card", 30s));
    const std::string main = test::command_output("xdotool search --onlyvisible --name '^fixture main$'");
    const std::string id = test::command_output("xdotool search --name '^fixture card$'");
    ASSERT_FALSE(main.empty());
    ASSERT_FALSE(id.empty());
    // From 250,150 the 480x320 main window reaches at least 730,470, so it lies under the whole
    // card, which will cover 300,200 to 500,280.
    handle.call([](WindowOps& ops) { return ops.set_position("main", {250, 150}); });
    test::command_output("xdotool windowactivate --sync " + main);
    // The focus has to be on main before the card appears; only then can the test tell that the
    // card did not take it.
    ASSERT_TRUE(eventually(handle, [](WindowOps& ops) {
      auto fore = ops.is_foreground("main");
      return fore && *fore;
    }));

    // Asked from another X client before the main loop has run again: already mapped.
    std::string state, x, y;
    handle.call([&](WindowOps& ops) {
      ops.set_position("card", {300, 200});
      auto shown = ops.show("card");
      state = window_info(id, "Map State");
      x = window_info(id, "Absolute upper-left X");
      y = window_info(id, "Absolute upper-left Y");
      return shown;
    });
    EXPECT_EQ(state, "IsViewable");
    EXPECT_EQ(x, "300");
    EXPECT_EQ(y, "200");
    // This is the X attribute that keeps the window manager out: it neither frames nor places nor
    // stacks the window.
    EXPECT_EQ(window_info(id, "Override Redirect State"), "yes");
    // With no frame, the outer position and size are exactly those asked for, so no tolerance is
    // needed here.
    const auto frame = handle.call([](WindowOps& ops) { return ops.outer_position("card"); });
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (PhysicalPosition{300, 200}));
    EXPECT_EQ(handle.call([](WindowOps& ops) { return ops.outer_size("card"); }).value(),
              (PhysicalSize{200, 80}));

    // The main window raised by the window manager stays below it: a click lands on the card,
    // which leaves the focus where it was; click-through, the next one lands on main.
    for (const char* label : {"main", "card"}) {
      handle.call([label](WindowOps& ops) {
        return ops.evaluate_script(
            label,
            "document.addEventListener('mousedown', () => fetch(base + '/clicked?label=' + "
            "label))");
      });
    }
    // Raises main once more while the card is shown, which would cover an ordinary window.
    test::command_output("xdotool windowactivate --sync " + main);
    // 400,240 is the middle of the card and also lies inside main, so the count of each page tells
    // which window got the click.
    test::command_output("xdotool mousemove 400 240 click 1");
    EXPECT_TRUE(server.wait_for("/clicked?label=card", 10s));
    EXPECT_EQ(server.count("/clicked?label=main"), 0u);
    EXPECT_EQ(test::command_output("xdotool getactivewindow"), main);
    EXPECT_TRUE(*handle.call([](WindowOps& ops) { return ops.is_foreground("main"); }));
    handle.call([](WindowOps& ops) { return ops.set_ignore_cursor_events("card", true); });
    // Under ASan on a busy machine a click once reached neither window; one that reached the card
    // would show in its count.
    bool reached_main = false;
    // The pointer is still at the same point, so a click alone is enough. Up to four tries of 4 s
    // each are made, and the loop ends with the first click that arrives.
    for (int i = 0; i < 4 && !reached_main; ++i) {
      test::command_output("xdotool click 1");
      reached_main = server.wait_for("/clicked?label=main", 4s).has_value();
    }
    EXPECT_TRUE(reached_main);
    // Still only the click from before: none of the later ones was taken by the card.
    EXPECT_EQ(server.count("/clicked?label=card"), 1u);

    handle.call([](WindowOps& ops) { return ops.hide("card"); });
    // Asked right after hide has returned, so unmapping is not put off either.
    EXPECT_EQ(window_info(id, "Map State"), "IsUnMapped");
  });
}

TEST(Webview, AwaitedCallsReturnResultsOrTimeOutWithoutBlockingTheWorker) {
  // No test server is started on this port; the page's reports go nowhere, as only the window is
  // needed.
  auto app = make_app({page_window("main", 9, false)});
  ASSERT_TRUE(app);
  std::shared_ptr<AppHandle> kept;
  run_scenario(*app, [&](AppHandle& handle) {
    // Keeps the handle alive beyond the application's loop for the checks at the end.
    kept = handle.shared_from_this();
    boost::asio::io_context io;  // one worker thread: this one
    auto visible =
        boost::asio::co_spawn(io, handle.async_call([](WindowOps& ops) { return ops.is_visible("main"); }),
                              boost::asio::use_future);
    // Returns once the awaited call is done and no work is left, so the get() below does not have
    // to wait.
    io.run();
    auto result = visible.get();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);

    // A busy main thread: the awaited call times out while the same worker still runs a timer.
    handle.post([](WindowOps&) { std::this_thread::sleep_for(1500ms); });
    // The context stopped when it ran out of work; without a restart the next run() would return
    // at once.
    io.restart();
    std::atomic<bool> timer_fired{false};
    // The times are set apart on purpose: the timer is due at 50 ms, the call gives up at 400 ms,
    // and the main thread is busy for 1500 ms.
    boost::asio::steady_timer timer(io, 50ms);
    timer.async_wait([&](boost::system::error_code) { timer_fired = true; });
    auto late = boost::asio::co_spawn(
        io, handle.async_call([](WindowOps& ops) { return ops.is_visible("main"); }, 400ms),
        boost::asio::use_future);
    io.run();
    // The failure is a value with a text and not an exception, so get() returns normally.
    auto timed_out = late.get();
    EXPECT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().find("timed out"), std::string::npos);
    EXPECT_TRUE(timer_fired);

    // Once the main thread is free again, calls go through; the late task has run before this
    // one (tasks run in order), so `io` may go.
    auto blocking = handle.call([](WindowOps& ops) { return ops.is_visible("main"); }, 5s);
    EXPECT_TRUE(blocking) << blocking.error();
  });
  // After the loop has ended nothing is queued any more.
  ASSERT_TRUE(kept);
  // Both ways of reaching the main thread have to report failure at once, since no loop is left to
  // run the task and a waiting caller would hang.
  auto after = kept->call([](WindowOps& ops) { return ops.is_visible("main"); });
  EXPECT_FALSE(after);
  EXPECT_FALSE(kept->post([](WindowOps&) {}));
}

TEST(Webview, ExitCodeComesFromTheRequest) {
  // An application without windows still runs its loop and setup hook, which is all that this and
  // the next two tests need.
  auto app = make_app({});
  ASSERT_TRUE(app);
  app->set_setup_hook([](Application& running) {
    // Asked for from within the setup hook, so the request has to be kept until the loop can act
    // on it.
    running.handle()->request_exit(7);
    return done();
  });
  EXPECT_EQ(app->run(), 7);
}

TEST(Webview, FailedSetupEndsTheLoopWith101) {
  auto app = make_app({});
  ASSERT_TRUE(app);
  // The text given here has to turn up in the message on stderr.
  app->set_setup_hook([](Application&) { return Outcome<Done>::failure("no tray"); });
  // Capturing starts before run(), as the message is written while it runs, and ends before the
  // checks, so that their own output is not swallowed.
  testing::internal::CaptureStderr();
  const int code = app->run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("Failed to setup app: no tray"), std::string::npos) << err;
}

TEST(Webview, MessageDialogReportsTheChosenButton) {
  auto app = make_app({});
  ASSERT_TRUE(app);
  run_scenario(*app, [&](AppHandle& handle) {
    // Carries the answer from the dialog's callback to this thread.
    std::promise<bool> answer;
    // Does not wait for the answer: the key press that brings it about is sent further down by
    // this same thread.
    handle.show_message_dialog(
        {"Update available", "Nuvex Music 9.9.9 is ready to install.", "Install and reopen", "Later"},
        [&](bool accepted) { answer.set_value(accepted); });
    // Press the default (accept) button the way a user would.
    const std::string press =
        "for i in $(seq 50); do id=$(xdotool search --onlyvisible --name '^Update available$' | head -1); "
        "[ -n \"$id\" ] && xdotool windowactivate --sync $id key Return && exit 0; "
        "sleep 0.2; done; exit 1";
    // The command looks for the dialog by its title up to 50 times, 0.2 s apart, and returns 0
    // only after it has activated the window and sent the key.
    EXPECT_EQ(std::system(press.c_str()), 0);
    auto future = answer.get_future();
    // The answer may come a little after the key press; the limit keeps a missing one from
    // blocking the test for good.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
  });
}

TEST(Webview, LocalStorageOfTheAppOriginSurvivesARestart) {
  test::TestServer server = report_server();
  // The process id in the name keeps test runs going on side by side out of each other's data.
  const std::string data =
      (std::filesystem::temp_directory_path() / ("nuvex-storage-" + std::to_string(getpid()))).string();
  // A folder left by an earlier process with the same id would make the first start find a stored
  // value.
  std::filesystem::remove_all(data);
  // The variable is set for the started program only. NUVEX_STORAGE_PROBE has to be a string
  // literal, as it is joined to its neighbours when compiling.
  const std::string probe = "XDG_DATA_HOME='" + data +
                            "' " NUVEX_STORAGE_PROBE " com.quillbay.music.storage-test " +
                            std::to_string(server.port());
  // std::system returns when the program has ended, so the second start finds what the first has
  // written and the two never overlap.
  ASSERT_EQ(std::system((probe + " first").c_str()), 0);
  auto first = server.wait_for("/stored", 5s);
  ASSERT_TRUE(first);
  // Nothing was stored yet, so getItem gives null, which the page's encoding turns into the text
  // "null".
  EXPECT_EQ(first->target, "/stored?before=null&after=first");
  ASSERT_EQ(std::system((probe + " second").c_str()), 0);
  const auto requests = server.requests();
  // One request per start: the page's "/done" goes to the app scheme and does not reach this
  // server.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/stored?before=first&after=second");
  // Kept under the user's data folder for the identifier.
  EXPECT_TRUE(std::filesystem::exists(data + "/com.quillbay.music.storage-test/webview/localstorage"));
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace nuvex::platform
