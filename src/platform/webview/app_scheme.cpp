/*
 * Answers page loads on the application's own scheme from the SchemeHandler given at registration.
 * WebKit calls on_request with that handler as its data pointer; the host is checked first, then
 * the handler turns the path into bytes and a MIME type, which go back with status 200. Both
 * refusals end in a not-found error, so a request is finished once on every path.
 */
#include "platform/webview/app_scheme.hpp"

#include <gio/gio.h>

#include <string_view>
#include <vector>

#include "common/gobject_ptr.hpp"

namespace nuvex::platform {
namespace {

void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  // Finishing does not take over the error, so it is still ours to free.
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Only "<scheme>://localhost" is ours.
bool on_localhost(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  // The host points into `parsed`, so it is compared before the unref. It is null for a URI
  // without an authority part, which counts as foreign.
  const bool ok = host && std::string_view(host) == "localhost";
  g_uri_unref(parsed);
  return ok;
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* handler = static_cast<const SchemeHandler*>(data);
  if (!on_localhost(webkit_uri_scheme_request_get_uri(request))) {
    fail(request, "unknown host");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto reply = (*handler)(path ? path : "");
  if (!reply) {
    fail(request, "not found");
    return;
  }
  // The heap vector belongs to the GBytes, whose last unref deletes it: the body is not copied,
  // yet outlives this call while WebKit reads the stream.
  auto* owned = new std::vector<uint8_t>(std::move(reply->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer vector) { delete static_cast<std::vector<uint8_t>*>(vector); }, owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), reply->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::string& scheme, const SchemeHandler* handler) {
  // No destroy notify is given, so the context never frees the handler.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                         const_cast<SchemeHandler*>(handler), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace nuvex::platform
