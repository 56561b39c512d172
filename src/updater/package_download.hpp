#pragma once
// Downloads a release's installer into its temporary file while checking it against the
// release's minisign signature.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "platform/http/http_client.hpp"
#include "platform/minisign/minisign.hpp"
#include "updater/manifest.hpp"
#include "updater/package_file.hpp"
#include "updater/updater_config.hpp"

namespace nuvex::updater {

struct DownloadFailure {
  enum class Stage { download, save };
  Stage stage = Stage::download;  // save: the bytes could not be written
  std::string text;
};

// The signature must hold for the package, and its trusted comment must name `installer_name`
// ("file:" and the name, as minisign writes it when a release is signed under that name), so
// that an older signed installer cannot be passed off as this version. None on success.
boost::asio::awaitable<std::optional<DownloadFailure>> download_package(
    platform::http::Client& client, const UpdaterConfig& config, const platform::minisign::PublicKey& key,
    const Release& release, const std::string& installer_name, PackageFile& file);

// Whether the trusted comment's tab-separated fields include "file:" + `installer_name`.
bool names_installer(const std::string& trusted_comment, const std::string& installer_name);

}  // namespace nuvex::updater
