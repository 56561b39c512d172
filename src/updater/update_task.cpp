#include "updater/update_task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "platform/minisign/minisign.hpp"
#include "updater/installer_folder.hpp"
#include "updater/installer_launch.hpp"
#include "updater/package_download.hpp"
#include "updater/package_file.hpp"
#include "updater/update_check.hpp"
#include "updater/update_dialogs.hpp"

namespace nuvex::updater {
namespace {

namespace asio = boost::asio;

struct Updater {
  std::shared_ptr<platform::http::Client> client;
  platform::minisign::PublicKey key;
};

platform::Outcome<Updater> build_updater(const UpdaterConfig& config) {
  auto key = platform::minisign::parse_public_key(config.public_key);
  if (!key) return platform::Outcome<Updater>::failure(key.error());
  auto client = platform::http::Client::create(config.client);
  if (!client) return platform::Outcome<Updater>::failure(client.error().message);
  return Updater{std::move(client.value()), *key};
}

// Downloads, verifies, saves and starts the accepted release; the dialog that tells why not, or
// none once the installer runs.
asio::awaitable<std::optional<platform::MessageDialog>> install(const Updater& updater,
                                                                const UpdaterConfig& config,
                                                                const Release& release) {
  const std::string name = installer_file_name(release.version);
  auto folder = installer_folder();
  if (!folder) co_return save_failed_dialog(folder.error());
  auto file = PackageFile::create(*folder, name);
  if (!file) co_return save_failed_dialog(file.error());
  const auto failure =
      co_await download_package(*updater.client, config, updater.key, release, name, file.value());
  if (failure) {
    if (failure->stage == DownloadFailure::Stage::save) co_return save_failed_dialog(failure->text);
    co_return download_failed_dialog(failure->text);
  }
  auto saved = file.value().keep();
  if (!saved) co_return save_failed_dialog(saved.error());
  auto started = start_detached(*saved, INSTALLER_ARGS);
  if (!started) co_return start_failed_dialog(started.error(), saved->string());
  co_return std::nullopt;
}

// One pass; true once the installer runs.
asio::awaitable<bool> run_pass(platform::AppHandle& handle, const UpdaterConfig& config) {
  auto updater = build_updater(config);
  if (!updater) co_return false;
  auto checked = co_await check_for_update(*updater->client, config);
  if (!checked || !*checked) co_return false;
  const Release release = **checked;

  auto offer = offer_dialog(release.version, release.notes);
  const bool accepted = co_await ask(handle, std::move(offer));
  if (!accepted) co_return false;
  auto failure = co_await install(updater.value(), config, release);
  if (failure) {
    // Waits until the person has closed it.
    co_await ask(handle, std::move(*failure));
    co_return false;
  }
  platform::exit_application(handle, 0);
  co_return true;
}

// Until the interval has passed or a request comes, whichever is first.
asio::awaitable<void> wait_for_next_pass(std::chrono::steady_clock::duration interval,
                                         const NextCheckRequest& next_request, bool& requests_open) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, interval);
  if (requests_open) {
    auto first = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || next_request());
    if (first.index() == 0 || std::get<1>(first)) co_return;
    // No request can come any more: only the interval is left.
    requests_open = false;
    timer.expires_after(interval);
  }
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Whether the task's owner asked it to stop (a terminal cancellation of the task).
asio::awaitable<bool> stop_requested() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> run_update_task(std::shared_ptr<platform::AppHandle> handle,
                                      NextCheckRequest next_request, UpdateTaskOptions options) {
  bool requests_open = true;
  while (!co_await stop_requested()) {
    bool installer_started = false;
    try {
      installer_started = co_await run_pass(*handle, options.config);
    } catch (const std::exception&) {
      // A pass that broke off is like a failed check: the next one tries again.
    }
    if (installer_started) co_return;
    co_await wait_for_next_pass(options.interval, next_request, requests_open);
  }
}

}  // namespace nuvex::updater
