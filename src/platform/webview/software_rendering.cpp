#include "platform/webview/software_rendering.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nuvex::platform {
namespace {

// The first DRM render node (/dev/dri/renderD*), the one WebKit finds on a machine with one GPU;
// /dev/null where there is none (no GPU: the web processes draw without a device either way).
std::string render_device_file() {
  namespace fs = std::filesystem;
  std::error_code error;
  std::string first;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error)) {
    const std::string path = entry.path().string();
    if (entry.path().filename().string().starts_with("renderD") && (first.empty() || path < first)) {
      first = path;
    }
  }
  // Named, so that WebKit does not open a GL display in this process to look for a device.
  return first.empty() ? "/dev/null" : first;
}

}  // namespace

void prefer_software_rendering() {
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", render_device_file().c_str(), 0);
}

}  // namespace nuvex::platform
