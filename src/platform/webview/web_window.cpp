#include "platform/webview/web_window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "common/gobject_ptr.hpp"
#include "platform/webview/pixbuf.hpp"

namespace nuvex::platform {
namespace {

// The desktop-host marker: a frozen empty object, set before any page script runs.
constexpr const char* kDesktopMarkerScript =
    "Object.defineProperty(window, '__NUVEX_DESKTOP__', "
    "{value: Object.freeze({}), writable: false, configurable: false, enumerable: false});";

GdkRGBA to_gdk(Rgba colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
}

bool is_web_uri(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

}  // namespace

void disable_hidden_page_throttling(WebKitSettings* settings) {
  static constexpr std::array<std::string_view, 3> kThrottling = {
      "HiddenPageDOMTimerThrottling", "DOMTimersThrottling", "HiddenPageCSSAnimationSuspension"};
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    for (auto name : kThrottling) {
      if (id == name) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

WebWindow::WebWindow(std::string label, const WebWindowServices& services)
    : label_(std::move(label)), services_(services) {}

WebWindow::~WebWindow() {
  if (retry_source_) g_source_remove(retry_source_);
  if (stall_source_) g_source_remove(stall_source_);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

Outcome<std::unique_ptr<WebWindow>> WebWindow::create(const WindowConfig& config,
                                                      const WebWindowServices& services,
                                                      WebKitWebView* related) {
  if (config.label.empty()) {
    return Outcome<std::unique_ptr<WebWindow>>::failure("a window needs a label");
  }
  std::unique_ptr<WebWindow> self(new WebWindow(config.label, services));
  self->url_ = config.url;
  self->stall_limit_ = config.load_stall_limit;
  GtkWidget* window = gtk_window_new(config.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  self->window_ = window;
  GtkWindow* gwindow = GTK_WINDOW(window);
  gtk_window_set_title(gwindow, config.title.c_str());
  gtk_window_set_default_size(gwindow, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  if (!config.resizable) {
    // A window GTK itself keeps from resizing takes the web view's natural size (its page's),
    // not the configured one; fixed limits keep it at exactly its size instead.
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = static_cast<int>(config.inner_size.width);
    geometry.min_height = geometry.max_height = static_cast<int>(config.inner_size.height);
    gtk_window_set_geometry_hints(gwindow, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  } else if (config.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(config.min_size->width);
    geometry.min_height = static_cast<int>(config.min_size->height);
    gtk_window_set_geometry_hints(gwindow, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gwindow, config.decorations);
  gtk_window_set_keep_above(gwindow, config.always_on_top);
  gtk_window_set_keep_below(gwindow, FALSE);
  gtk_window_set_skip_taskbar_hint(gwindow, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(gwindow, config.skip_taskbar);
  gtk_window_set_focus_on_map(gwindow, config.focused);
  if (config.icon) {
    auto icon = pixbuf_from(*config.icon);
    gtk_window_set_icon(gwindow, icon.get());
  }
  if (!config.transparent) {
    // The window shows its colour before the page has painted, too.
    const Rgba c = config.background;
    const std::string css = "window { background-color: rgba(" + std::to_string(c.red) + "," +
                            std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
                            std::to_string(c.alpha / 255.0) + "); }";
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  disable_hidden_page_throttling(settings.get());
  // Composited mode draws every frame of the page through OpenGL. Where the GL driver is a
  // software one (no GPU, a virtual machine, a bare X server) that rasterises the whole window
  // on every core for each tick of an animation or a moving position, took most of a core while
  // a track played and tripled the web process's memory. Our pages are flat documents: the
  // direct painter redraws only what changed, on the CPU, at a small cost.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (config.desktop_host) {
    // Every new-window request reaches the navigation policy, which sends it to the browser.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    WebKitUserScript* script =
        webkit_user_script_new(kDesktopMarkerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  // A related view shares the web process (and web context) of the view it is related to.
  auto* view =
      related
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                         settings.get(), "user-content-manager", content.get(), nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", services.context, "settings",
                                         settings.get(), "user-content-manager", content.get(), nullptr));
  self->view_ = view;
  const GdkRGBA background = config.transparent ? GdkRGBA{0, 0, 0, 0} : to_gdk(config.background);
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), self.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), self.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
  if (config.desktop_host) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), self.get());
  }

  // The web process starts at the load; realising the window first would keep it waiting on
  // GTK's styling.
  self->load_page();
  gtk_widget_show(GTK_WIDGET(view));
  // Realised even while hidden, so that position, input shape and the page work at once.
  gtk_widget_realize(window);
  if (config.visible) gtk_widget_show(window);
  return Outcome<std::unique_ptr<WebWindow>>::success(std::move(self));
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  return self->services_.on_event({self->label_, WindowEventKind::close_requested, {}}) ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->services_.on_destroyed) self->services_.on_destroyed(self->label_);
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->services_.on_event({self->label_, WindowEventKind::focused, {}});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->services_.on_event({self->label_, WindowEventKind::unfocused, {}});
  return FALSE;
}

// No error page: the window stays blank until the page loads again.
gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // A load replaced by another one is no failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  self->load_failed_ = true;
  self->services_.on_event({self->label_, WindowEventKind::load_failed, error ? error->message : ""});
  self->schedule_reload();
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) self->load_failed_ = false;
  // Committed, the page has its document and its process runs: what it still loads may take as
  // long as its server does.
  if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) && self->stall_source_) {
    g_source_remove(self->stall_source_);
    self->stall_source_ = 0;
  }
  if (event == WEBKIT_LOAD_FINISHED && !self->load_failed_) {
    self->retry_delay_ = kFirstRetryDelay;
    self->services_.on_event({self->label_, WindowEventKind::page_loaded, {}});
  }
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "ended by the program";
  self->services_.on_event({self->label_, WindowEventKind::web_process_ended, why});
  self->schedule_reload();
}

void WebWindow::schedule_reload() {
  if (retry_source_) return;
  retry_source_ = g_timeout_add(static_cast<guint>(retry_delay_.count()), on_retry, this);
  retry_delay_ = std::min(retry_delay_ * 2, kMaxRetryDelay);
}

gboolean WebWindow::on_retry(gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->retry_source_ = 0;
  if (self->view_) self->load_page();
  return G_SOURCE_REMOVE;
}

void WebWindow::load_page() {
  if (stall_source_) g_source_remove(stall_source_);
  stall_source_ = g_timeout_add(static_cast<guint>(stall_limit_.count()), on_load_stalled, this);
  webkit_web_view_load_uri(view_, url_.c_str());
}

// Neither committed nor failed: the web process is ended (a view sharing it loads its own page
// again on its "terminated" signal) and the page is loaded again, also where WebKit sends no
// signal for a process it had not started yet.
gboolean WebWindow::on_load_stalled(gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->stall_source_ = 0;
  if (!self->view_) return G_SOURCE_REMOVE;
  const std::string limit = std::to_string(self->stall_limit_.count()) + " ms";
  self->services_.on_event({self->label_, WindowEventKind::load_failed, "not loaded after " + limit});
  webkit_web_view_terminate_web_process(self->view_);
  self->schedule_reload();
  return G_SOURCE_REMOVE;
}

bool WebWindow::stays_on_origin(const char* uri) const {
  const std::string_view text = uri ? uri : "";
  const std::string_view origin = services_.app_origin;
  if (text.starts_with("about:")) return true;
  if (!text.starts_with(origin)) return false;
  // "nuvex://localhost" must not accept "nuvex://localhost.example/".
  return text.size() == origin.size() || text[origin.size()] == '/' || text[origin.size()] == '?' ||
         text[origin.size()] == '#';
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && self->stays_on_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  self->leave_for_browser(uri);
  return TRUE;
}

// window.open: no web view is made here; a web link goes to the browser.
GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  self->leave_for_browser(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

void WebWindow::leave_for_browser(const char* uri) const {
  // Only web links leave for the system browser; other schemes are dropped.
  if (uri && is_web_uri(uri) && services_.open_external) services_.open_external(uri);
}

void WebWindow::show() {
  gtk_widget_show(window_);
  // A window shown again goes back where it was hidden, whatever it was told meanwhile.
  if (pending_position_)
    gtk_window_move(GTK_WINDOW(window_), pending_position_->first, pending_position_->second);
  pending_position_.reset();
  // The map goes to the X server now, not once the main loop next polls (after whatever else is
  // queued on it, which took up to 60 ms).
  gdk_display_flush(gtk_widget_get_display(window_));
}
void WebWindow::hide() {
  gtk_widget_hide(window_);
}
void WebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
}

void WebWindow::set_focus() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // The X server's time keeps focus-stealing prevention from refusing the request.
  const guint32 time =
      gdk_window && GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

bool WebWindow::is_visible() const {
  return gtk_widget_get_visible(window_);
}

bool WebWindow::is_foreground() const {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window || !is_visible()) return false;
  const bool minimised = (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return gtk_window_is_active(GTK_WINDOW(window_)) && !minimised;
}

Outcome<PhysicalRect> WebWindow::outer_frame() const {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return Outcome<PhysicalRect>::failure("window not realised");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  const double scale = scale_factor();
  auto physical = [scale](int logical) { return std::lround(logical * scale); };
  return PhysicalRect{
      {static_cast<int32_t>(physical(frame.x)), static_cast<int32_t>(physical(frame.y))},
      {static_cast<uint32_t>(physical(frame.width)), static_cast<uint32_t>(physical(frame.height))}};
}

double WebWindow::scale_factor() const {
  return gtk_widget_get_scale_factor(window_);
}

std::optional<MonitorInfo> WebWindow::primary_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (!monitor) return std::nullopt;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorInfo{PhysicalSize{static_cast<uint32_t>(geometry.width * scale),
                                  static_cast<uint32_t>(geometry.height * scale)},
                     static_cast<double>(scale), PhysicalPosition{geometry.x * scale, geometry.y * scale}};
}

void WebWindow::set_position(PhysicalPosition position) {
  const double scale = scale_factor();
  const int x = static_cast<int>(std::lround(position.x / scale));
  const int y = static_cast<int>(std::lround(position.y / scale));
  gtk_window_move(GTK_WINDOW(window_), x, y);
  if (!is_visible()) pending_position_.emplace(x, y);
}

void WebWindow::set_always_on_top(bool on_top) {
  // No window manager keeps a pop-up above the others: it goes to the top of the stack itself.
  if (gtk_window_get_window_type(GTK_WINDOW(window_)) == GTK_WINDOW_POPUP) {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (on_top && gdk_window) gdk_window_raise(gdk_window);
    return;
  }
  gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
}

Outcome<Done> WebWindow::set_ignore_cursor_events(bool ignore) {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (!gdk_window) return Outcome<Done>::failure("window not realised");
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
  }
  return done();
}

void WebWindow::close() {
  gtk_window_close(GTK_WINDOW(window_));
}

void WebWindow::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace nuvex::platform
