// A program that opens one page of the app scheme, so a test can start it twice:
// storage_probe IDENTIFIER PORT VALUE. The page reports what its local storage held, stores
// VALUE and reports again, then asks for "/done"; the program ends a moment later, giving the
// storage time to reach the disk (or after 30 s without "/done").

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/webview/application.hpp"

namespace {

constexpr const char* kPage = R"html(<!doctype html><html><body><script>
const query = new URLSearchParams(location.search);
const base = 'http://127.0.0.1:' + query.get('port');
const before = localStorage.getItem('probe');
localStorage.setItem('probe', query.get('value'));
fetch(base + '/stored?before=' + encodeURIComponent(before) + '&after=' +
      encodeURIComponent(localStorage.getItem('probe'))).finally(() => { location.href = '/done'; });
</script></body></html>)html";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: storage_probe IDENTIFIER PORT VALUE\n", stderr);
    return 2;
  }
  using namespace nuvex::platform;
  ApplicationOptions options;
  options.identifier = argv[1];
  std::atomic<bool> reported{false};
  options.scheme_handler = [&reported](std::string_view path) -> std::optional<SchemeReply> {
    if (path == "/done") reported = true;
    const std::string page = path == "/done" ? "" : kPage;
    return SchemeReply{{page.begin(), page.end()}, "text/html"};
  };
  WindowConfig window;
  window.label = "main";
  window.title = "storage probe";
  window.url = std::string("nuvex://localhost/?port=") + argv[2] + "&value=" + argv[3];
  options.windows = {window};
  auto app = Application::create(std::move(options));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  std::thread ender;
  (*app)->set_setup_hook([&](Application& running) {
    ender = std::thread([handle = running.handle(), &reported] {
      using namespace std::chrono_literals;
      for (int i = 0; i < 300 && !reported; ++i) std::this_thread::sleep_for(100ms);
      std::this_thread::sleep_for(1s);
      handle->request_exit(0);
    });
    return done();
  });
  const int code = (*app)->run();
  if (ender.joinable()) ender.join();
  return code;
}
