#pragma once
// One top-level GTK window holding one web view, built from a WindowConfig. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/webview/app_handle.hpp"
#include "platform/webview/application.hpp"

namespace nuvex::platform {

struct WebWindowServices {
  WebKitWebContext* context = nullptr;
  std::string app_origin;  // "nuvex://localhost"
  // Returns true when the close request is taken care of (the window stays).
  std::function<bool(const WindowEvent& event)> on_event;
  std::function<void(const std::string& uri)> open_external;
  // The window is gone (a close that nothing prevented).
  std::function<void(const std::string& label)> on_destroyed;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
};

class WebWindow {
 public:
  // `related`: a view whose web process the new one shares; null: a process of its own.
  static Outcome<std::unique_ptr<WebWindow>> create(const WindowConfig& config,
                                                    const WebWindowServices& services,
                                                    WebKitWebView* related = nullptr);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }

  void show();
  void hide();
  void unminimize();
  void set_focus();
  [[nodiscard]] bool is_visible() const;
  [[nodiscard]] bool is_foreground() const;
  // Position and size of the window with its frame.
  Outcome<PhysicalRect> outer_frame() const;
  [[nodiscard]] double scale_factor() const;
  std::optional<MonitorInfo> primary_monitor() const;
  void set_position(PhysicalPosition position);
  void set_always_on_top(bool on_top);
  Outcome<Done> set_ignore_cursor_events(bool ignore);
  void close();
  void evaluate_script(const std::string& script);

 private:
  WebWindow(std::string label, const WebWindowServices& services);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_retry(gpointer self);
  static gboolean on_load_stalled(gpointer self);
  void schedule_reload();
  void load_page();
  void leave_for_browser(const char* uri) const;
  [[nodiscard]] bool stays_on_origin(const char* uri) const;

  std::string label_;
  WebWindowServices services_;
  GtkWidget* window_ = nullptr;    // owned: destroyed with this object
  WebKitWebView* view_ = nullptr;  // owned by window_
  // A page that failed to load (say its server was not listening yet) is loaded again after
  // `retry_delay_`, which doubles up to kMaxRetryDelay and starts over after a good load.
  std::string url_;
  // Where a hidden window was moved (logical pixels), applied again when it is shown.
  std::optional<std::pair<int, int>> pending_position_;
  guint retry_source_ = 0;  // the pending reload's timer, 0 when none
  guint stall_source_ = 0;  // the running load's stall timer, 0 when none
  std::chrono::milliseconds stall_limit_{0};
  std::chrono::milliseconds retry_delay_{kFirstRetryDelay};
  bool load_failed_ = false;

  static constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
  static constexpr std::chrono::milliseconds kMaxRetryDelay{30000};
};

// Turns off WebKit's throttling of timers and animations in hidden pages.
void disable_hidden_page_throttling(WebKitSettings* settings);

}  // namespace nuvex::platform
