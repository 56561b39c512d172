#pragma once
// What the update task is built from: the framework's updater settings, the running version,
// and the limits that keep a slow or endless server from holding it up.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/http/http_client.hpp"

namespace nuvex::updater {

using namespace std::chrono_literals;

struct CheckLimits {
  platform::http::Duration connect = 15s;
  platform::http::Duration whole = 60s;
  std::size_t max_manifest = std::size_t{1} << 20;
};

struct DownloadLimits {
  platform::http::Duration connect = 15s;
  platform::http::Duration response_head = 30s;
  platform::http::Duration body_idle = 60s;
  std::size_t max_package = std::size_t{1} << 30;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order; placeholders are filled in
  std::string public_key;              // the minisign key file's text or its Base64
  std::string current_version;         // a semantic version
  // Whom the client trusts: the system roots unless set.
  platform::http::ClientConfig client;
  CheckLimits check;
  DownloadLimits download;
};

}  // namespace nuvex::updater
