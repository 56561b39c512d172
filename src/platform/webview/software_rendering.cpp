#include "platform/webview/software_rendering.hpp"

#include <cstdlib>

namespace nuvex::platform {

void prefer_software_rendering() {
  ::setenv("GDK_GL", "disable", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace nuvex::platform
