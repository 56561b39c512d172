#pragma once
// The program's one fixed configuration: identity, the window "main", the icons, the updater
// settings and the embedded web files. Built once at start-up, read-only afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "embedded_assets.hpp"
#include "nuvex/identity.hpp"
#include "platform/webview/window_config.hpp"

namespace nuvex::config {

inline constexpr const char* kProductName = "Nuvex Music";
inline constexpr const char* kVersion = identity::kVersion;
inline constexpr const char* kIdentifier = identity::kApplicationId;
inline constexpr const char* kPackageName = "nuvex-desktop";
// The origin the embedded web application is served from.
inline constexpr const char* kAppScheme = "nuvex";
inline constexpr const char* kAppOrigin = "nuvex://localhost";

struct SemanticVersion {
  uint32_t major = 0, minor = 0, patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct UpdaterSettings {
  std::string endpoint;    // https URL of the release manifest
  std::string public_key;  // base64 of a minisign public-key file
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;
  std::string windows_install_mode = "passive";
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<platform::WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
  std::string package_name;
  SemanticVersion package_version;
  platform::RgbaImage default_window_icon;  // 32 x 32
  const EmbeddedAssetTable* assets = nullptr;
};

// The window "main": the embedded web application.
platform::WindowConfig main_window_config();

// The 32 x 32 RGBA default window and tray icon built into the program.
platform::RgbaImage default_window_icon();

ApplicationContext build_generated_context(const UpdaterSettings& updater);

}  // namespace nuvex::config
