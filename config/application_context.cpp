/*
 * Fills the program's fixed configuration from constants, the built-in icon and the updater
 * settings passed in. build_generated_context calls the two smaller builders and returns the
 * result by value; the web file table is not copied but pointed to.
 */
#include "application_context.hpp"

namespace nuvex::config {

// Generated at build time from the rendered 32 x 32 icon.
std::span<const uint8_t> default_icon_rgba();

platform::WindowConfig main_window_config() {
  platform::WindowConfig window;
  window.label = "main";
  window.url = std::string(kAppOrigin) + "/";
  window.title = kProductName;
  window.inner_size = {1280, 840};
  window.min_size = platform::LogicalSize{940, 620};
  window.background = {13, 13, 15, 255};
  window.visible = true;
  window.decorations = true;
  window.resizable = true;
  window.transparent = false;
  window.always_on_top = false;
  window.skip_taskbar = false;
  window.focused = true;
  window.desktop_host = true;
  return window;
}

platform::RgbaImage default_window_icon() {
  const auto bytes = default_icon_rgba();
  // The size is stated here, not read from the data, so the built-in bytes must come from a 32 x
  // 32 image: 32 * 32 * 4 = 4096 bytes.
  return platform::RgbaImage{32, 32, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

ApplicationContext build_generated_context(const UpdaterSettings& updater) {
  ApplicationContext context;
  context.product_name = kProductName;
  context.version = kVersion;
  context.identifier = kIdentifier;
  context.windows = {main_window_config()};
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                          "icons/icon.png"};
  context.updater.endpoints = {updater.endpoint};
  context.updater.public_key = updater.public_key;
  context.package_name = kPackageName;
  // A literal of its own, not parsed from kVersion, so changing one leaves the other as it was.
  context.package_version = {0, 7, 0};
  context.default_window_icon = default_window_icon();
  context.assets = &web_assets();
  return context;
}

}  // namespace nuvex::config
