#pragma once
// The windows draw on the CPU (the web views never composite through OpenGL), so at start neither
// GTK nor WebKit's compositor needs the GL driver. Loading it there (with no GPU, a software
// driver built on LLVM) held the first page back by about 60 ms. WebKit still opened a GL display
// in this process, only to find the render device it hands to its web processes; told the device,
// it does not, which keeps the driver's memory (about 13 MiB with LLVM) out of this process.

#include <algorithm>
#include <array>
#include <string_view>

namespace nuvex::platform {

// Set by `prefer_software_rendering`; programs this one starts (a browser, an installer) are
// given an environment without them.
inline constexpr std::array<std::string_view, 3> kSoftwareRenderingVariables = {
    "GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_WEB_RENDER_DEVICE_FILE"};

// Sets GDK_GL=disable, WEBKIT_DISABLE_DMABUF_RENDERER=1 and WEBKIT_WEB_RENDER_DEVICE_FILE (the
// first DRM render node, or /dev/null) where the user has not set them. It changes the
// environment: call it before any thread starts.
void prefer_software_rendering();

// Whether `entry` ("NAME=value") is one of the variables above.
inline bool is_software_rendering_variable(std::string_view entry) {
  const auto name = entry.substr(0, entry.find('='));
  return std::find(kSoftwareRenderingVariables.begin(), kSoftwareRenderingVariables.end(), name) !=
         kSoftwareRenderingVariables.end();
}

}  // namespace nuvex::platform
