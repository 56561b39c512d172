/*
 * Runs the GTK and WebKit side of the program: one main loop, the windows by label, the trays and
 * the hooks. Application::create builds the Impl; run() queues on_ready and enters the loop, and
 * on_ready opens the configured windows, unless open_windows was called before, then calls the
 * setup hook. Other threads reach this state through GtkAppHandle, whose post turns a task into an
 * idle source that runs against the Impl as a WindowOps. Once run() leaves the loop or the Impl is
 * destroyed, the handle is detached and later posts fail.
 */
#include "platform/webview/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "common/gobject_ptr.hpp"
#include "platform/webview/app_scheme.hpp"
#include "platform/webview/message_dialog.hpp"
#include "platform/webview/pixbuf.hpp"
#include "platform/webview/software_rendering.hpp"
#include "platform/webview/status_notifier.hpp"
#include "platform/webview/web_window.hpp"

namespace nuvex::platform {
namespace {

// What run() returns when a configured window cannot be opened or the setup hook fails in
// on_ready.
constexpr int kSetupFailedStatus = 101;

void open_in_system_browser(const std::string& uri) {
  GObjectPtr<GAppLaunchContext> launch(g_app_launch_context_new());
  // Unset in the launch context only, so the browser does not inherit these variables while this
  // process keeps its own environment.
  for (const auto name : kSoftwareRenderingVariables) {
    g_app_launch_context_unsetenv(launch.get(), std::string(name).c_str());
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch.get(), &error)) {
    std::cerr << "cannot open " << uri << ": " << (error ? error->message : "") << "\n";
  }
  if (error) g_error_free(error);
}

}  // namespace

// The handle other threads hold. `impl` is cleared (under `mutex`) when the application ends,
// so a late post fails instead of touching freed state.
class GtkAppHandle final : public AppHandle {
 public:
  GtkAppHandle(Application::Impl* impl, std::thread::id main_thread)
      : impl_(impl), main_thread_(main_thread) {}

  bool post(std::function<void(WindowOps&)> task) override;
  [[nodiscard]] bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool request_exit(int code) override;
  void show_message_dialog(MessageDialog dialog, std::function<void(bool)> done) override;

  // Called when run() leaves the loop and again by ~Impl, which covers an application that never
  // ran; the second call just writes null again.
  void detach() {
    std::lock_guard lock(mutex_);
    impl_ = nullptr;
  }

 protected:
  void run_here(const std::function<void(WindowOps&)>& task) override;

 private:
  // What an idle source carries. The weak pointer keeps a queued task from extending the handle's
  // life; when the handle is gone, run_posted discards the task.
  struct Posted {
    std::weak_ptr<AppHandle> handle;
    std::function<void(WindowOps&)> task;
  };
  static gboolean run_posted(gpointer data);

  mutable std::mutex mutex_;
  Application::Impl* impl_;  // guarded by mutex_; used on the main thread only
  // Set once at construction, from the thread that runs Application::create, so on_main_thread
  // reads it without the lock.
  std::thread::id main_thread_;
};

// Is itself the WindowOps that tasks receive, which is why request_exit can cast that reference
// back to Impl.
struct Application::Impl final : WindowOps {
  ApplicationOptions options;
  std::string app_origin;
  GObjectPtr<WebKitWebsiteDataManager> data_manager;
  GObjectPtr<WebKitWebContext> context;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exit_requested = false;  // main thread, or under the handle's mutex before run()
  bool windows_opened = false;
  // std::less<> lets find() take a string_view without building a std::string.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  std::vector<std::unique_ptr<StatusNotifierTray>> trays;
  WindowEventHook window_event_hook;
  SetupHook setup_hook;
  std::shared_ptr<GtkAppHandle> handle;
  Application* owner = nullptr;

  // Detaching comes first so that no new task is accepted during teardown. The windows are cleared
  // here, while the context and the hooks they use still exist; those members are destroyed after
  // this body.
  ~Impl() override {
    if (handle) handle->detach();
    windows.clear();
    trays.clear();
    if (loop) g_main_loop_unref(loop);
  }

  // The lambdas capture `this`, so a window must not outlive the Impl; the destructor clears the
  // map for that.
  WebWindowServices services() {
    WebWindowServices services;
    services.context = context.get();
    services.app_origin = app_origin;
    // The hook is looked up at each event, not copied, so set_window_event_hook also takes effect
    // for windows already open. Without a hook the answer is false.
    services.on_event = [this](const WindowEvent& event) {
      return window_event_hook && window_event_hook(*this, event);
    };
    services.open_external =
        options.open_external ? options.open_external : std::function(open_in_system_browser);
    services.on_destroyed = [this](const std::string& label) {
      // Erased later: the window's own signal handler is still on the stack.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            // Takes over the pair so that it is freed after the erase. Erasing by label does
            // nothing when the entry is already gone.
            std::unique_ptr<std::pair<Impl*, std::string>> erase(
                static_cast<std::pair<Impl*, std::string>*>(data));
            erase->first->windows.erase(erase->second);
            return G_SOURCE_REMOVE;
          },
          new std::pair<Impl*, std::string>(this, label), nullptr);
    };
    return services;
  }

  // The pointer is borrowed from the map and ends with the window's entry, so use it at once and
  // do not store it.
  WebWindow* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // Runs `f` on the labelled window, or fails when there is none. With T = Done, whatever `f`
  // returns is ignored and success is reported, so an operation that can fail must not come
  // through here with Done; set_ignore_cursor_events does its own lookup and passes on the
  // window's outcome.
  template <class T, class F>
  Outcome<T> with_window(std::string_view label, F f) {
    WebWindow* window = find(label);
    if (!window) return Outcome<T>::failure("no window \"" + std::string(label) + "\"");
    if constexpr (std::is_same_v<T, Done>) {
      f(*window);
      return done();
    } else {
      return f(*window);
    }
  }

  // WindowOps
  Outcome<Done> create_window(const WindowConfig& config) override {
    // Checked before building, because emplace would keep the old entry and discard the new
    // window.
    if (find(config.label)) return Outcome<Done>::failure("a window \"" + config.label + "\" exists");
    // A name that matches no open window yields no related view, and the window is still created.
    // In options.windows the window to share with must therefore come earlier in the list.
    WebWindow* related = config.share_process_with.empty() ? nullptr : find(config.share_process_with);
    auto window = WebWindow::create(config, services(), related ? related->view() : nullptr);
    if (!window) return Outcome<Done>::failure(window.error());
    windows.emplace(config.label, std::move(window).value());
    return done();
  }
  [[nodiscard]] bool has_window(std::string_view label) const override {
    return windows.find(label) != windows.end();
  }
  Outcome<Done> show(std::string_view label) override {
    return with_window<Done>(label, [](WebWindow& w) { w.show(); });
  }
  Outcome<Done> hide(std::string_view label) override {
    return with_window<Done>(label, [](WebWindow& w) { w.hide(); });
  }
  Outcome<Done> unminimize(std::string_view label) override {
    return with_window<Done>(label, [](WebWindow& w) { w.unminimize(); });
  }
  Outcome<Done> set_focus(std::string_view label) override {
    return with_window<Done>(label, [](WebWindow& w) { w.set_focus(); });
  }
  Outcome<bool> is_visible(std::string_view label) override {
    return with_window<bool>(label, [](WebWindow& w) { return Outcome<bool>(w.is_visible()); });
  }
  Outcome<bool> is_foreground(std::string_view label) override {
    return with_window<bool>(label, [](WebWindow& w) { return Outcome<bool>(w.is_foreground()); });
  }
  Outcome<PhysicalPosition> outer_position(std::string_view label) override {
    return with_window<PhysicalPosition>(label, [](WebWindow& w) {
      // One frame query yields both position and size; this method and outer_size each keep their
      // half and pass its error on.
      auto frame = w.outer_frame();
      return frame ? Outcome(frame->position) : Outcome<PhysicalPosition>::failure(frame.error());
    });
  }
  Outcome<PhysicalSize> outer_size(std::string_view label) override {
    return with_window<PhysicalSize>(label, [](WebWindow& w) {
      auto frame = w.outer_frame();
      return frame ? Outcome(frame->size) : Outcome<PhysicalSize>::failure(frame.error());
    });
  }
  Outcome<double> scale_factor(std::string_view label) override {
    return with_window<double>(label, [](WebWindow& w) { return Outcome<double>(w.scale_factor()); });
  }
  Outcome<std::optional<MonitorInfo>> primary_monitor(std::string_view label) override {
    return with_window<std::optional<MonitorInfo>>(
        label, [](WebWindow& w) { return Outcome<std::optional<MonitorInfo>>(w.primary_monitor()); });
  }
  Outcome<Done> set_position(std::string_view label, PhysicalPosition position) override {
    return with_window<Done>(label, [&](WebWindow& w) { w.set_position(position); });
  }
  Outcome<Done> set_always_on_top(std::string_view label, bool on_top) override {
    return with_window<Done>(label, [&](WebWindow& w) { w.set_always_on_top(on_top); });
  }
  Outcome<Done> set_ignore_cursor_events(std::string_view label, bool ignore) override {
    WebWindow* window = find(label);
    if (!window) return Outcome<Done>::failure("no window \"" + std::string(label) + "\"");
    return window->set_ignore_cursor_events(ignore);
  }
  Outcome<Done> close(std::string_view label) override {
    return with_window<Done>(label, [](WebWindow& w) { w.close(); });
  }
  Outcome<Done> evaluate_script(std::string_view label, std::string script) override {
    return with_window<Done>(label, [&](WebWindow& w) { w.evaluate_script(script); });
  }

  Outcome<Done> open_configured_windows() {
    // Set before the first creation, so a failed attempt counts too: open_windows then refuses a
    // second try and on_ready skips this step. Windows created before the failing one stay in the
    // map.
    windows_opened = true;
    for (const auto& config : options.windows) {
      if (auto created = create_window(config); !created) {
        return Outcome<Done>::failure("error while running " + config.title + ": window \"" + config.label +
                                      "\": " + created.error());
      }
    }
    // After the pages have started loading: the variant makes GTK read its theme a second time.
    if (options.dark_theme) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    return done();
  }

  // Runs once, as an idle source inside the running loop, so a quit() from here ends that loop and
  // run() returns the failure status.
  static gboolean on_ready(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->windows_opened) {
      if (auto opened = self->open_configured_windows(); !opened) {
        std::cerr << opened.error() << "\n";
        self->quit(kSetupFailedStatus);
        return G_SOURCE_REMOVE;
      }
    }
    if (self->setup_hook) {
      auto result = self->setup_hook(*self->owner);
      if (!result) {
        std::cerr << "Failed to setup app: " << result.error() << "\n";
        self->quit(kSetupFailedStatus);
      }
    }
    return G_SOURCE_REMOVE;
  }

  // The flag is needed besides g_main_loop_quit, because quitting a loop that has not started does
  // not keep it from starting; run() checks the flag instead. When called twice, the later code
  // wins.
  void quit(int code) {
    exit_code = code;
    exit_requested = true;
    if (loop) g_main_loop_quit(loop);
  }
};

bool GtkAppHandle::post(std::function<void(WindowOps&)> task) {
  {
    // The lock covers only this check. The application may end before the task's turn comes, so
    // run_posted looks at impl_ again.
    std::lock_guard lock(mutex_);
    if (!impl_) return false;
  }
  auto* posted = new Posted{weak_from_this(), std::move(task)};
  // Attaches to the default main context, which GLib allows from any thread. The default priority
  // puts tasks ahead of GTK's redraws, which run at a lower one.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, nullptr);
  return true;
}

gboolean GtkAppHandle::run_posted(gpointer data) {
  // Takes ownership of the record made by post, so it is freed on every return below.
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  auto handle = std::static_pointer_cast<GtkAppHandle>(posted->handle.lock());
  if (!handle) return G_SOURCE_REMOVE;
  Application::Impl* impl = nullptr;
  {
    // The pointer is copied out and the lock released before the task runs: a task that posts
    // again would otherwise lock the same non-recursive mutex twice.
    std::lock_guard lock(handle->mutex_);
    impl = handle->impl_;
  }
  // Dropped when the application is gone: the waiting side then times out.
  if (impl) posted->task(*impl);
  return G_SOURCE_REMOVE;
}

// Serves AppHandle::call on the main thread, where posting and blocking would wait for a loop that
// the caller itself holds up. After detach the task is skipped and `call` reports that it did not
// run.
void GtkAppHandle::run_here(const std::function<void(WindowOps&)>& task) {
  Application::Impl* impl = nullptr;
  {
    std::lock_guard lock(mutex_);
    impl = impl_;
  }
  if (impl) task(*impl);
}

bool GtkAppHandle::request_exit(int code) {
  // True means that the request was queued, not that the loop has ended.
  return post([code](WindowOps& ops) { static_cast<Application::Impl&>(ops).quit(code); });
}

void GtkAppHandle::show_message_dialog(MessageDialog dialog, std::function<void(bool)> done) {
  // Shared with the task, because a refused post destroys the task, and the callback must still be
  // there to be answered with false below.
  auto shared_done = std::make_shared<std::function<void(bool)>>(std::move(done));
  const bool queued = post([dialog = std::move(dialog), shared_done](WindowOps&) {
    show_gtk_message_dialog(dialog, std::move(*shared_done));
  });
  if (!queued && *shared_done) (*shared_done)(false);
}

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner = this;
}
Application::~Application() = default;

Outcome<std::unique_ptr<Application>> Application::create(ApplicationOptions options) {
  using Result = Outcome<std::unique_ptr<Application>>;
  // Placement, always-on-top and click-through need X11 (XWayland on Wayland desktops).
  gdk_set_allowed_backends("x11");
  // GDK reads the allowed backends when it opens the display, so the call above has to come first.
  if (!gtk_init_check(nullptr, nullptr)) return Result::failure("cannot open the X11 display");

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->app_origin = impl->options.scheme + "://localhost";
  // Local storage and caches persist in the user's folders for this identifier.
  const std::string data_dir =
      std::string(g_get_user_data_dir()) + "/" + impl->options.identifier + "/webview";
  // With the identifier "app" and the usual XDG defaults, data goes to ~/.local/share/app/webview
  // and caches to ~/.cache/app/webview.
  const std::string cache_dir =
      std::string(g_get_user_cache_dir()) + "/" + impl->options.identifier + "/webview";
  impl->data_manager = GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  // The pages reach only the loopback server (and their own scheme): a proxy named by the system
  // or by http_proxy would get those requests, and its resolver would be set up at every start.
  webkit_website_data_manager_set_network_proxy_settings(impl->data_manager.get(),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  impl->context = GObjectPtr<WebKitWebContext>(
      webkit_web_context_new_with_website_data_manager(impl->data_manager.get()));
  if (impl->options.scheme_handler) {
    // The registration keeps this address. It stays valid because the options live inside the
    // heap-allocated Impl, and only the pointer to that is moved below.
    register_app_scheme(impl->context.get(), impl->options.scheme, &impl->options.scheme_handler);
  }
  if (impl->options.default_icon) {
    auto icon = pixbuf_from(*impl->options.default_icon);
    // GTK takes its own reference, so `icon` may be released at the end of this block.
    gtk_window_set_default_icon(icon.get());
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  // Records the current thread as the main thread, so run() must be called on the thread that
  // called create.
  impl->handle = std::make_shared<GtkAppHandle>(impl.get(), std::this_thread::get_id());
  return Result::success(std::unique_ptr<Application>(new Application(std::move(impl))));
}

std::shared_ptr<AppHandle> Application::handle() const {
  return impl_->handle;
}
WindowOps& Application::ops() {
  return *impl_;
}
const std::optional<RgbaImage>& Application::default_icon() const {
  return impl_->options.default_icon;
}
void Application::set_window_event_hook(WindowEventHook hook) {
  impl_->window_event_hook = std::move(hook);
}
void Application::set_setup_hook(SetupHook hook) {
  impl_->setup_hook = std::move(hook);
}

bool Application::tray_shown() const {
  // One shown tray is enough; with no trays the result is false.
  return std::any_of(impl_->trays.begin(), impl_->trays.end(),
                     [](const auto& tray) { return tray->shown(); });
}

Outcome<Done> Application::create_tray(TrayConfig config) {
  auto tray = StatusNotifierTray::create(std::move(config));
  if (!tray) return Outcome<Done>::failure(tray.error());
  impl_->trays.push_back(std::move(tray).value());
  return done();
}

// Lets the caller open the windows ahead of run(); on_ready then goes straight to the setup hook.
Outcome<Done> Application::open_windows() {
  if (impl_->windows_opened) return Outcome<Done>::failure("the windows are open already");
  return impl_->open_configured_windows();
}

int Application::run() {
  // Tasks posted before run() were queued earlier at the same priority, so they run before
  // on_ready.
  g_idle_add_full(G_PRIORITY_DEFAULT, Impl::on_ready, impl_.get(), nullptr);
  if (!impl_->exit_requested) g_main_loop_run(impl_->loop);
  // From here on posts are refused, although the Impl lives on until the Application is destroyed.
  // The result is 0 unless quit() stored another code.
  impl_->handle->detach();
  return impl_->exit_code;
}

}  // namespace nuvex::platform
