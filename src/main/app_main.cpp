#include "main/app_main.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>

#include "application_context.hpp"
#include "main/asset_scheme.hpp"
#include "main/player_start.hpp"
#include "main/setup.hpp"
#include "main/shell_events.hpp"
#include "main/stack_thread.hpp"
#include "main/termination.hpp"
#include "platform/http/system_roots.hpp"
#include "platform/single_instance/single_instance.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/message_dialog.hpp"
#include "platform/webview/software_rendering.hpp"
#include "player/player_types.hpp"
#include "server/api/api_routes.hpp"
#include "server/companions/companion_routes.hpp"
#include "server/companions/popup.hpp"
#include "server/control_server.hpp"
#include "server/proxy/lan_discovery.hpp"
#include "server/proxy/proxy_fallback.hpp"
#include "server/routes.hpp"
#include "server/worker_pool.hpp"
#include "state/constants.hpp"
#include "state/http_clients.hpp"
#include "state/settings.hpp"

namespace nuvex::shell {
namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  // Detached threads (player, runtime workers) still run: skip static destructors.
  std::_Exit(status);
}

[[noreturn]] void fail(const std::string& message) {
  std::cerr << message << std::endl;
  end_process(kStartupFailure);
}

// Nothing else can serve this program's windows on the loopback port, so the start ends here; the
// user is told why, in a dialog when there is a display.
[[noreturn]] void fail_to_listen(const boost::asio::ip::tcp::endpoint& endpoint,
                                 const boost::system::error_code& ec) {
  std::ostringstream where;
  where << endpoint;
  const bool taken = ec == boost::asio::error::address_in_use;
  const std::string another = "another copy of Nuvex Music may be running";
  std::cerr << "control server: cannot listen on " << where.str() << ": " << ec.message()
            << (taken ? "; " + another : std::string()) << std::endl;
  platform::MessageDialog dialog;
  dialog.title = "Nuvex Music";
  dialog.text = "Nuvex Music cannot open its local port " + where.str() + " (" + ec.message() + ")." +
                (taken ? "\n\nAnother copy of Nuvex Music may be running." : std::string());
  platform::show_message_and_wait(dialog);
  end_process(kStartupFailure);
}

std::string own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

// The program's runtime, never entered on this thread: one thread for the server task's accept
// loop and the LAN probes, and single-threaded contexts, one a core, over which connections are
// spread (one shared multi-threaded queue served a third of the requests).
struct Runtime {
  boost::asio::io_context& io;
  server::WorkerPool& connections;
};

Runtime start_runtime() {
  auto* io = new boost::asio::io_context(1);
  std::thread([io] {
    auto work = boost::asio::make_work_guard(*io);
    io->run();
  }).detach();
  auto* pool = new server::WorkerPool(std::max(2u, std::thread::hardware_concurrency()));
  return {*io, *pool};
}

}  // namespace

void app_main() {
  // Before the first thread: it sets variables of the environment.
  platform::prefer_software_rendering();

  // Settings are read once; a bad value is a start-up failure.
  auto loaded = state::load_settings_from_environment();
  if (!loaded) fail("settings: " + loaded.error().message);
  const auto settings = std::move(loaded).value();

  // The asynchronous runtime the loopback server runs on.
  std::optional<Runtime> runtime;
  try {
    runtime.emplace(start_runtime());
  } catch (const std::exception& e) {
    fail(std::string("failed to build the asynchronous runtime: ") + e.what());
  }

  end_on_termination_signals();

  // A second launch hands over and ends here, before it opens the sound device or builds a
  // client.
  char cwd[4096] = {};
  const platform::Handover mine{{own_executable()}, getcwd(cwd, sizeof cwd) ? cwd : ""};
  auto instance = platform::SingleInstance::acquire(config::kIdentifier, mine);
  if (!instance) fail("single instance: " + instance.error());
  if (std::holds_alternative<platform::SingleInstance::HandedOver>(*instance)) end_process(0);
  // Lives as long as the process.
  auto* single_instance = std::get<std::unique_ptr<platform::SingleInstance>>(instance.value()).release();

  // The loopback port, bound before anything else starts: without it the windows have no server.
  auto server_options = server::default_server_options(settings.allowed_origins);
  auto listening = server::listen_on(runtime->io.get_executor(), server_options.listen);
  if (!listening) fail_to_listen(server_options.listen, listening.error());

  // Read on a thread of their own while the rest starts; the clients wait for them only at their
  // first TLS connection.
  const auto system_roots = platform::http::SystemRoots::start_loading();

  // The channel the server sends engine commands on, and the status the engine reports back.
  auto channel = player::make_player_channel();
  auto status = std::make_shared<player::PlayerStatusRecord>();

  auto player_start = std::make_shared<PlayerStart>(std::move(channel.receiver), status);

  // The configuration, built on a thread of its own with an 8 MiB stack; a failure there ends the start.
  std::optional<config::ApplicationContext> context;
  bool configuration_failed = false;
  const config::UpdaterSettings updater{settings.update_endpoint, settings.update_pubkey};
  if (auto error = run_on_stack_thread(kConfigurationStack, [&] {
        try {
          context = config::build_generated_context(updater);
        } catch (...) {
          configuration_failed = true;
        }
      })) {
    fail(error->failure == StackThreadFailure::create
             ? "unable to create thread with 8MiB stack: " + error->message
             : error->message);
  }
  if (configuration_failed || !context) fail("the configuration failed during creation");

  // The desktop application: its windows, the asset scheme, second launches and window events;
  // the rest of the shell is set up once it runs (setup_app).
  platform::ApplicationOptions options;
  options.identifier = context->identifier;
  options.scheme = config::kAppScheme;
  options.scheme_handler = asset_scheme_handler(*context->assets);
  options.default_icon = context->default_window_icon;
  options.windows = context->windows;
  options.dark_theme = true;  // the page is dark; so are the menus it opens
  auto app = platform::Application::create(std::move(options));
  if (!app) fail("error while running Nuvex Music: " + app.error());
  auto& application = **app;
  auto handle = application.handle();
  single_instance->set_handler(
      [handle](platform::Handover handover) { on_second_instance(*handle, handover); });
  application.set_window_event_hook(
      [&application, handle, player_start](platform::WindowOps& ops, const platform::WindowEvent& event) {
        if (event.label == state::MAIN_WINDOW) player_start->on_main_window_event(event.kind);
        return on_window_event(*handle, ops, event, application.tray_shown());
      });
  // The pages start loading now, in their own processes, while the rest of the start goes on;
  // their first requests wait in the port's queue until the server task below takes them.
  if (auto opened = application.open_windows(); !opened) fail(opened.error());

  // The LAN and cloud clients through which the server reaches the music server.
  auto lan = state::make_lan_clients(settings, system_roots);
  if (!lan) fail("lan client: " + lan.error().message);
  auto cloud = state::make_cloud_client(system_roots);
  if (!cloud) fail(cloud.error().message);

  // The shared state; threads and detached tasks use it until the process ends, so it is never freed.
  auto* app_state = new state::AppState(std::move(lan.value()), std::move(cloud.value()), status,
                                        std::move(channel.sender));

  // The loopback server task, never awaited: its own routes, the engine and mailbox routes,
  // and the proxy behind everything else, held back until the first LAN probe has settled.
  auto routes = server::build_routes();
  auto& companions = server::companions::process_companions();
  server::api::register_api_routes(routes, [&companions](const nlohmann::json& state) {
    return server::companions::consider_popup(companions, state);
  });
  server::companions::register_companion_routes(routes, companions);
  server::proxy::install_proxy_fallback(routes, server::proxy::proxy_bases(settings));
  server_options.connection_executors = runtime->connections.executors();
  server_options.first_probe = server::proxy::lan_discovery_first_probe(settings.lan_server_base());
  boost::asio::co_spawn(runtime->io,
                        server::serve_control_server(*app_state, std::move(routes), std::move(server_options),
                                                     std::move(listening).value()),
                        boost::asio::detached);

  auto* shell = new ShellContext{*app_state, own_executable(), {}, context->updater};
  application.set_setup_hook([shell, player_start](platform::Application& running) {
    // Without a main window no page load starts the player.
    if (!running.ops().has_window(state::MAIN_WINDOW)) player_start->start();
    return setup_app(running, *shell);
  });
  end_process(application.run());
}

}  // namespace nuvex::shell
