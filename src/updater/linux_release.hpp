#pragma once
// What this build is to the update server, and where its installers go: the Linux names.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "nuvex/identity.hpp"

namespace nuvex::updater {

// Stand in for the placeholders of the endpoint URL.
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kBundleType = "run";

// The manifest's "platforms" entries tried, in this order.
inline constexpr std::array<std::string_view, 2> kPlatformKeys = {"linux-x86_64-run", "linux-x86_64"};

// Passed to the installer as three separate arguments, in this order.
inline constexpr std::array<const char*, 3> INSTALLER_ARGS = {"/P", "/R", "/UPDATE"};

// The installers are kept in "updates" under the user's data folder joined with this.
inline constexpr std::string_view kApplicationId = identity::kApplicationId;
inline constexpr std::string_view kInstallerFolder = "updates";

// Measured from the end of each pass.
inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{14400};

inline std::string installer_file_name(std::string_view version) {
  return "nuvex-music-" + std::string(version) + "-setup.run";
}

}  // namespace nuvex::updater
