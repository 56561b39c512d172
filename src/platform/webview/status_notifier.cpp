/*
 * Puts a tray icon on the desktop over the session bus: an object that answers StatusNotifierItem
 * calls, a dbusmenu tree and a bus name that is announced to the watcher service. create() sets
 * these up in order and ends with a watch on the watcher's name, whose callbacks drive the rest:
 * the watcher appears, the item registers, then the watcher is asked whether a host is there. The
 * answers land in two flags that shown() combines. Clicks and menu choices arrive from the bus and
 * leave through the config's callbacks. The bus callbacks hold a raw pointer to Impl, so its
 * destructor detaches them.
 */
#include "platform/webview/status_notifier.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/gobject_ptr.hpp"

namespace nuvex::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves as bus name and as interface name in the calls and signal subscriptions below.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before the handlers run, so a property
// added here also needs a branch in on_property, with a value of the declared type.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewTitle"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The item's icon as StatusNotifierItem wants it: ARGB32 in network byte order.
GVariant* pixmap_variant(const std::optional<RgbaImage>& icon) {
  // An absent icon, or one whose pixel count does not fit its size, gives an empty array, which is
  // still a valid a(iiay). A 2x1 image must have 2 * 1 * 4 = 8 bytes.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon && icon->pixels.size() == size_t{icon->width} * icon->height * 4) {
    std::vector<uint8_t> argb(icon->pixels.size());
    // Alpha moves from last to first: the RGBA bytes 10 20 30 255 become 255 10 20 30. Written
    // byte by byte, so the result does not depend on the machine's byte order.
    for (size_t i = 0; i + 3 < icon->pixels.size(); i += 4) {
      argb[i] = icon->pixels[i + 3];
      argb[i + 1] = icon->pixels[i];
      argb[i + 2] = icon->pixels[i + 1];
      argb[i + 3] = icon->pixels[i + 2];
    }
    // Copies the bytes, so `argb` may go out of scope. The builder takes over the floating
    // reference through "@ay".
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<int>(icon->width), static_cast<int>(icon->height),
                          bytes);
  }
  return g_variant_builder_end(&builder);
}

// The reply of a watcher call, or none when it failed; `gone` when it was cancelled because the
// tray went, and the callback's data must not be touched.
GVariant* call_reply(GObject* source, GAsyncResult* result, bool& gone) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  return reply;
}

}  // namespace

// Its address is the user data of the callbacks, so it must stay where it is on the heap; moving
// the unique_ptr that owns it is fine. An id of 0 means that step of create() was not reached.
struct StatusNotifierTray::Impl {
  TrayConfig config;
  GObjectPtr<GDBusConnection> bus;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  guint name_owner = 0;
  guint watcher_watch = 0;
  guint host_added_signal = 0;
  guint host_removed_signal = 0;
  // Cancels the watcher calls still in flight when the tray goes, before their callbacks run.
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  bool item_registered = false;  // main thread, like every callback here
  bool host_registered = false;
  std::string bus_name;
  GObjectPtr<DbusmenuServer> menu_server;
  GObjectPtr<DbusmenuMenuitem> menu_root;
  // on_item_activated looks ids up here by the index stored on the menu item, so the order must
  // match the one create() used.
  std::vector<std::string> item_ids;  // by dbusmenu item, in menu order

  // Also undoes a create() that failed halfway, hence the test on each id. The body runs before
  // the members are released, so `bus` is still valid for the calls that need it.
  ~Impl() {
    g_cancellable_cancel(cancellable.get());
    if (host_added_signal) g_dbus_connection_signal_unsubscribe(bus.get(), host_added_signal);
    if (host_removed_signal) g_dbus_connection_signal_unsubscribe(bus.get(), host_removed_signal);
    if (watcher_watch) g_bus_unwatch_name(watcher_watch);
    if (name_owner) g_bus_unown_name(name_owner);
    if (registration && bus) g_dbus_connection_unregister_object(bus.get(), registration);
    if (node) g_dbus_node_info_unref(node);
  }

  // The host reports a click as one call with no press or release, so listeners get both, down
  // before up.
  void deliver(TrayIconEventKind kind, MouseButton button) {
    if (!config.on_icon) return;
    config.on_icon({kind, button, MouseButtonState::down});
    config.on_icon({kind, button, MouseButtonState::up});
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Copied before the reply, because replying gives up this handler's reference to the
    // invocation, which owns the string.
    const std::string name = method;
    // Answered before the callbacks run, so the host does not wait for them. Scroll gets this
    // empty reply too, but leads to no event.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      self->deliver(TrayIconEventKind::click, MouseButton::left);
    } else if (name == "SecondaryActivate") {
      self->deliver(TrayIconEventKind::click, MouseButton::middle);
    } else if (name == "ContextMenu") {
      // The host opens the menu itself from the dbusmenu object.
      self->deliver(TrayIconEventKind::click, MouseButton::right);
    }
  }

  // Values are built from `config` at each read. GDBus takes over the returned reference.
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                               GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->config.id.c_str());
    if (name == "Title") return g_variant_new_string(self->config.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return pixmap_variant(self->config.icon);
    if (name == "ToolTip") {
      // "@a(iiay)" inserts a ready-made variant, here the empty pixmap list; the tooltip text
      // fills the title field, and the description stays empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(std::nullopt), self->config.tooltip.c_str(),
                           "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->config.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  static void on_watcher_appeared(GDBusConnection* connection, const char*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A tray host that starts later (or restarts) learns about the item here.
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable.get(), on_registered, self);
  }

  // Without a watcher neither flag can hold, so shown() turns false until a new watcher appears
  // and the item registers again.
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->item_registered = false;
    self->host_registered = false;
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    bool gone = false;
    GVariant* reply = call_reply(source, result, gone);
    // After a cancel the Impl may already be destroyed, so `data` must not be used before this
    // test.
    if (gone) return;
    auto* self = static_cast<Impl*>(data);
    self->item_registered = reply != nullptr;
    if (reply) g_variant_unref(reply);
    // The host question waits for a successful registration, since shown() needs both flags.
    if (self->item_registered) self->ask_for_host();
  }

  // The reply type "(v)" makes GDBus fail the call if the watcher answers in another shape, so
  // on_host_answer can unpack it without checking again.
  void ask_for_host() {
    g_dbus_connection_call(
        bus.get(), kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable.get(), on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    bool gone = false;
    GVariant* reply = call_reply(source, result, gone);
    if (gone) return;
    auto* self = static_cast<Impl*>(data);
    // Cleared first, so a failed call or a value that is not a boolean counts as no host.
    self->host_registered = false;
    if (!reply) return;
    GVariant* value = nullptr;
    // Unpacking "v" gives a new reference to the inner value, so it and the reply are released
    // separately.
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      self->host_registered = g_variant_get_boolean(value);
    }
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
  }

  // A host came or went; with several hosts one may go while another stays, so ask again.
  static void on_host_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                              gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Before registration there is nothing to refresh: on_registered asks by itself once the item
    // is accepted.
    if (self->item_registered) self->ask_for_host();
  }

  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* index = static_cast<int*>(g_object_get_data(G_OBJECT(item), "nuvex-index"));
    // An item without an index, or with one outside `item_ids`, is ignored. With three entries, 0
    // to 2 pass.
    if (!index || *index < 0 || static_cast<size_t>(*index) >= self->item_ids.size()) return;
    if (self->config.on_menu) self->config.on_menu(self->item_ids[static_cast<size_t>(*index)]);
  }
};

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierTray::~StatusNotifierTray() = default;

// Registration alone is not enough: a watcher can accept the item while no host is there to draw
// it.
bool StatusNotifierTray::shown() const {
  return impl_->item_registered && impl_->host_registered;
}

Outcome<std::unique_ptr<StatusNotifierTray>> StatusNotifierTray::create(TrayConfig config) {
  using Result = Outcome<std::unique_ptr<StatusNotifierTray>>;
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  // Checked before the bus is touched, so a bad menu fails with nothing to undo. The id is what
  // on_menu receives for a choice.
  for (const auto& item : impl->config.menu) {
    if (item.id.empty()) return Result::failure("a tray menu item needs an id");
  }
  GErrorPtr error;
  impl->bus = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!impl->bus) {
    // No session bus: nothing can show a tray icon, which is not an error.
    return Result::success(std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(impl))));
  }

  GErrorPtr parse_error;
  impl->node = g_dbus_node_info_new_for_xml(kIntrospection, parse_error.out());
  if (!impl->node) return Result::failure("tray interface: " + parse_error.message());
  // The null entry is the property setter: the properties above are declared read-only.
  static const GDBusInterfaceVTable vtable = {Impl::on_method, Impl::on_property, nullptr, {}};
  GErrorPtr register_error;
  impl->registration =
      g_dbus_connection_register_object(impl->bus.get(), kItemPath, impl->node->interfaces[0], &vtable,
                                        impl.get(), nullptr, register_error.out());
  if (!impl->registration) return Result::failure("tray item: " + register_error.message());

  impl->menu_root = GObjectPtr<DbusmenuMenuitem>(dbusmenu_menuitem_new());
  for (size_t i = 0; i < impl->config.menu.size(); ++i) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, impl->config.menu[i].text.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    impl->item_ids.push_back(impl->config.menu[i].id);
    // Stored as an allocated int, not as a number cast to a pointer, because index 0 would then
    // look like missing data. The item frees it through the lambda.
    g_object_set_data_full(G_OBJECT(item), "nuvex-index", new int(static_cast<int>(i)),
                           [](gpointer p) { delete static_cast<int*>(p); });
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(Impl::on_item_activated),
                     impl.get());
    dbusmenu_menuitem_child_append(impl->menu_root.get(), item);
    // The parent took its own reference when the item was appended; this drops the one from
    // creation.
    g_object_unref(item);
  }
  impl->menu_server = GObjectPtr<DbusmenuServer>(dbusmenu_server_new(kMenuPath));
  dbusmenu_server_set_root(impl->menu_server.get(), impl->menu_root.get());

  static std::atomic<int> serial{0};
  // The process id and a counter keep several trays apart: process 4242 gets "...-4242-1" for its
  // first tray and "...-4242-2" for the next.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  impl->name_owner =
      g_bus_own_name_on_connection(impl->bus.get(), impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
  // Both signals share one handler, because it asks the watcher for the current state instead of
  // counting hosts.
  const auto subscribe = [&impl](const char* signal) {
    return g_dbus_connection_signal_subscribe(impl->bus.get(), kWatcherName, kWatcherName, signal,
                                              "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                              Impl::on_host_changed, impl.get(), nullptr);
  };
  impl->host_added_signal = subscribe("StatusNotifierHostRegistered");
  impl->host_removed_signal = subscribe("StatusNotifierHostUnregistered");
  // Comes last, since on_watcher_appeared sends `bus_name` and a host may then query the item and
  // its menu. The watch also reports a watcher that is already running, so no separate first
  // registration is needed.
  impl->watcher_watch = g_bus_watch_name_on_connection(
      impl->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Impl::on_watcher_appeared,
      Impl::on_watcher_vanished, impl.get(), nullptr);
  return Result::success(std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(impl))));
}

}  // namespace nuvex::platform
