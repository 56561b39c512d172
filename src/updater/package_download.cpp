/*
 * Fetches a release's installer over HTTP, writing each piece to the package file and feeding it
 * to a minisign verifier as it arrives. Once the body is complete, the verifier yields the trusted
 * comment, which must name the expected installer. The outcome is none on success or a
 * DownloadFailure whose stage tells a failed write from everything else. The file keeps its
 * temporary name here: calling keep() is left to the caller.
 */
#include "updater/package_download.hpp"

#include <utility>

#include "updater/body_reader.hpp"
#include "updater/update_check.hpp"

namespace nuvex::updater {
namespace {

using Failure = std::optional<DownloadFailure>;

Failure download_failure(std::string text) {
  return DownloadFailure{DownloadFailure::Stage::download, std::move(text)};
}

}  // namespace

bool names_installer(const std::string& trusted_comment, const std::string& installer_name) {
  const std::string wanted = "file:" + installer_name;
  std::string_view rest = trusted_comment;
  // Compares whole fields, so "file:app.bin.old" does not match a wanted "file:app.bin". For
  // "timestamp:1\tfile:app.bin" the first field differs, the 12 characters up to and including the
  // tab are dropped, and the rest matches. The last field has no tab after it, so substr takes all
  // that remains.
  while (true) {
    const auto tab = rest.find('\t');
    if (rest.substr(0, tab) == wanted) return true;
    if (tab == std::string_view::npos) return false;
    rest.remove_prefix(tab + 1);
  }
}

boost::asio::awaitable<Failure> download_package(platform::http::Client& client, const UpdaterConfig& config,
                                                 const platform::minisign::PublicKey& key,
                                                 const Release& release, const std::string& installer_name,
                                                 PackageFile& file) {
  // The signature is parsed and the verifier built before the request, so an unusable signature
  // costs no download. The coroutine holds its parameters by reference; they must stay alive until
  // it finishes.
  auto signature = platform::minisign::parse_signature(release.signature);
  if (!signature) co_return download_failure(signature.error());
  auto verifier = platform::minisign::PackageVerifier::create(key, std::move(signature).value());
  if (!verifier) co_return download_failure(verifier.error());

  platform::http::Request request;
  request.url = release.url;
  request.headers = {{"accept", "application/octet-stream"},
                     {"user-agent", user_agent(config.current_version)}};
  // Unlike the manifest check, this sets no limit on the whole exchange, just on connecting, the
  // response head and idle time in the body.
  request.limits.connect = config.download.connect;
  request.limits.response_head = config.download.response_head;
  request.limits.body_idle = config.download.body_idle;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return download_failure(response.error().message);
  if (const unsigned status = response->status(); status < 200 || status > 299) {
    co_return download_failure("Download request failed with status: " + std::to_string(status));
  }

  std::optional<std::string> write_error;
  const BodyPieceSink store = [&](std::span<const unsigned char> piece) {
    // Bytes reach the verifier after they have been written, so the two cover the same data in the
    // same order. The write error is kept aside because the result of read_body alone would not
    // tell it from a network error.
    if (auto written = file.append(piece); !written) {
      write_error = written.error();
      return written;
    }
    verifier.value().update(piece);
    return platform::done();
  };
  const std::string too_large =
      "the package is larger than " + std::to_string(config.download.max_package) + " bytes";
  auto read = co_await read_body(response.value(), config.download.max_package, too_large, store);
  // Tested before `read`, so that a failed write is reported under Stage::save and not as a
  // download failure.
  if (write_error) co_return DownloadFailure{DownloadFailure::Stage::save, *write_error};
  if (!read) co_return download_failure(read.error());

  platform::Outcome<std::string> comment = platform::Outcome<std::string>::failure("not verified");
  // Some signatures cannot be checked piece by piece. For those the written file is mapped and
  // passed to finish() in one span; the mapping lasts until this block ends.
  if (verifier->needs_whole_package()) {
    auto mapped = file.map();
    if (!mapped) co_return download_failure(mapped.error());
    comment = verifier.value().finish(mapped->bytes());
  } else {
    comment = verifier.value().finish();
  }
  if (!comment) co_return download_failure(comment.error());
  // The comment is looked at after finish() has succeeded, since before that nothing vouches for
  // its text.
  if (!names_installer(*comment, installer_name)) {
    co_return download_failure("the signature was made for another file than " + installer_name);
  }
  co_return std::nullopt;
}

}  // namespace nuvex::updater
