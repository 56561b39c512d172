#pragma once
// Serves the application's own scheme ("nuvex://localhost/…") from a handler. Main thread.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/webview/application.hpp"

namespace nuvex::platform {

// Registers `scheme` on the context as secure and CORS-enabled; `handler` must outlive it.
void register_app_scheme(WebKitWebContext* context, const std::string& scheme, const SchemeHandler* handler);

}  // namespace nuvex::platform
