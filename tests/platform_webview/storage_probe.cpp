// A program that opens one page of the app scheme for a few seconds, so a test can start it
// twice: storage_probe IDENTIFIER PORT VALUE. The page reports what its local storage held,
// stores VALUE and reports again.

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
      encodeURIComponent(localStorage.getItem('probe')));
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
  options.scheme_handler = [](std::string_view) -> std::optional<SchemeReply> {
    const std::string page = kPage;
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
  (*app)->set_setup_hook([](Application& running) {
    std::thread([handle = running.handle()] {
      std::this_thread::sleep_for(std::chrono::seconds(4));
      handle->request_exit(0);
    }).detach();
    return done();
  });
  return (*app)->run();
}
