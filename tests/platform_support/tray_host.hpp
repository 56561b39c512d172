#pragma once
// A stand-in tray host on the session bus, as a desktop with a tray has one: it owns the
// StatusNotifierWatcher name, records the items that register and reports a host. It answers on
// a thread of its own, so a test needs no main loop of its own for it. Needs a session bus.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nuvex::test {

class TrayHost {
 public:
  TrayHost() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { run(); });
    ready_.wait(lock, [this] { return started_; });
  }
  ~TrayHost() {
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The watcher name is ours (false when there is no bus or someone else has it).
  [[nodiscard]] bool owns_name() const {
    std::lock_guard lock(mutex_);
    return owns_name_;
  }
  std::vector<std::string> registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
  }
  // How often an item asked whether a host is there.
  [[nodiscard]] int host_queries() const {
    std::lock_guard lock(mutex_);
    return host_queries_;
  }

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (error) g_error_free(error);
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>",
        nullptr);
    bool owned = false;
    if (connection_) {
      static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      // 4: do not queue; the name is free or this fails at once.
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      owns_name_ = owned;
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_dbus_node_info_unref(node_);
    g_main_context_pop_thread_default(context_);
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TrayHost*>(data);
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    {
      std::lock_guard lock(self->mutex_);
      self->registered_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*, GError**,
                               gpointer data) {
    auto* self = static_cast<TrayHost*>(data);
    std::lock_guard lock(self->mutex_);
    ++self->host_queries_;
    return g_variant_new_boolean(TRUE);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;  // the host's thread only
  GDBusNodeInfo* node_ = nullptr;          // the host's thread only
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool owns_name_ = false;
  std::vector<std::string> registered_;
  int host_queries_ = 0;
};

}  // namespace nuvex::test
