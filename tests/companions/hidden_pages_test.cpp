// The song pop-up and mini player pages in the program's hidden companion windows, under the
// test bed's X server: a hidden card asks the server nothing; shown, it polls at its rate.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "main/setup.hpp"
#include "platform/webview/application.hpp"
#include "server/companions/companion_pages.hpp"
#include "support/test_server.hpp"

namespace nuvex::test {
namespace {

using namespace std::chrono_literals;

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

platform::WindowConfig companion(const std::string& label, const std::string& path, uint16_t port) {
  auto window = shell::companion_window_config(label, path, false);
  window.url = "http://127.0.0.1:" + std::to_string(port) + path;
  window.inner_size = {420, 128};
  return window;
}

// Runs `scenario` on a plain thread while this (main) thread runs the event loop.
void run_scenario(platform::Application& app, const std::function<void(platform::AppHandle&)>& scenario) {
  std::thread worker;
  app.set_setup_hook([&](platform::Application& running) {
    worker = std::thread([handle = running.handle(), &scenario] {
      scenario(*handle);
      handle->request_exit(0);
    });
    return platform::done();
  });
  app.run();
  if (worker.joinable()) worker.join();
}

struct Card {
  const char* label;
  const char* path;
  const char* poll;          // what the page asks while shown
  size_t least_in_two_secs;  // its poll period allows about twice as many
};

TEST(CompanionPagesHidden, AHiddenCardAsksNothingAndAShownOneKeepsPolling) {
  TestServer server;
  const auto page = [](std::string html) {
    return Reply{.headers = {{"content-type", "text/html"}}, .body = std::move(html), .close_after = true};
  };
  server.on("/toast", page(text_of(server::companions::toast_page_html())));
  server.on("/mini", page(text_of(server::companions::mini_page_html())));
  // Everything the pages ask is recorded and answered with an open CORS header.
  server.otherwise(
      replying({.headers = {{"access-control-allow-origin", "*"}, {"content-type", "text/plain"}},
                .body = "ok",
                .close_after = true}));
  platform::ApplicationOptions options;
  options.identifier = "com.quillbay.music.hidden-pages-test";
  options.windows = {companion("toast", "/toast", server.port()), companion("mini", "/mini", server.port())};
  auto app = platform::Application::create(std::move(options));
  ASSERT_TRUE(app) << app.error();
  run_scenario(**app, [&](platform::AppHandle& handle) {
    // Both pages loaded and scripting: the toast reports ready, the mini page answers a probe.
    ASSERT_TRUE(server.wait_for("/toast/ready", 30s).has_value());
    for (int tries = 0; tries < 150 && server.count("/probe") == 0; ++tries) {
      handle.call([](platform::WindowOps& o) {
        return o.evaluate_script("mini", "document.readyState === 'complete' && fetch('/probe')");
      });
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_GT(server.count("/probe"), 0u);

    for (const Card card :
         {Card{"toast", "/toast", "/toast/data", 5}, Card{"mini", "/mini", "/control/state", 3}}) {
      SCOPED_TRACE(card.label);
      // The mini card's count also covers the time the toast was shown beside it.
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(server.count(card.poll), 0u) << "polled while hidden";

      ASSERT_TRUE(handle.call([&](platform::WindowOps& o) { return o.show(card.label); }));
      EXPECT_TRUE(server.wait_for(card.poll, 2s).has_value()) << "no poll once shown";
      const size_t shown_from = server.count(card.poll);
      std::this_thread::sleep_for(2s);
      EXPECT_GE(server.count(card.poll) - shown_from, card.least_in_two_secs);

      ASSERT_TRUE(handle.call([&](platform::WindowOps& o) { return o.hide(card.label); }));
      std::this_thread::sleep_for(500ms);  // a request already under way still lands
      const size_t hidden_from = server.count(card.poll);
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(server.count(card.poll), hidden_from) << "polled again once hidden";
    }
  });
}

}  // namespace
}  // namespace nuvex::test
