/*
 * Exports a tray icon on the session bus. `create` fills a State with the id, title, converted
 * icon images and handlers, registers the item object (whose property getter answers from that
 * State) and a dbusmenu server, and takes a unique well-known name. It then reads the watcher's
 * host property once, blocking, and keeps it current through watcher signals that trigger
 * asynchronous re-reads and a name watch that re-registers the item each time the watcher appears.
 * Every GLib callback reaches the State through a raw pointer, so the State's destructor must end
 * all of them before the State goes away.
 */
#include "platform/status_notifier.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>

namespace quorvex::platform {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kHostProperty[] = "IsStatusNotifierHostRegistered";
// How long start-up waits for the watcher to say whether a host shows icons. A watcher that is
// running answers at once; one that hangs must not hold the window back for long.
constexpr int kHostQueryTimeoutMs = 2000;

// The single interface here is what `create` exports through `interfaces[0]`. Every property
// listed must be answered by `State::property`, or a host's read fails as an unknown property.
// Method arguments are accepted but never read.
constexpr char kItemInterfaceXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes ownership of `error` and frees it; a null error reads as "unknown error".
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A floating, empty a(iiay) array, for pixmap properties that have nothing to show; the enclosing
// variant or GDBus takes it over.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Moves alpha to the front of each pixel: RGBA bytes 10 20 30 255 become 255 10 20 30.
std::vector<std::uint8_t> rgba_to_network_argb(const TrayIconImage& image) {
  // The product is taken in size_t, so two large 32-bit sizes do not wrap before the byte count is
  // checked. A 2x2 image needs exactly 16 bytes; 15 or 0 yields an empty result.
  const std::size_t pixels = std::size_t{image.width} * image.height;
  if (pixels == 0 || image.rgba.size() != pixels * 4) return {};
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  return argb;
}

// Everything the D-Bus callbacks reach, through the raw `data` pointer they are given. It lives on
// the heap behind a unique_ptr, so its address stays the same when the pointer moves into the
// item.
struct StatusNotifierItem::State {
  std::string id;
  std::string title;
  std::string bus_name;
  std::string icon_name;
  std::string icon_theme_path;
  struct Pixmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> argb;
  };
  std::vector<Pixmap> pixmaps;
  TrayHandlers handlers;

  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object_id = 0;
  guint watch_id = 0;
  guint host_signal_id = 0;
  guint properties_signal_id = 0;
  // Cancelled in the destructor, so an asynchronous host read that is still pending ends with
  // CANCELLED and never touches the freed State.
  GCancellable* host_queries = g_cancellable_new();
  // Set directly by `create`, and only through `set_host_available` after that, so
  // `on_host_changed` reports changes and never the first value.
  bool host_available = false;
  DbusmenuServer* menu_server = nullptr;

  // Signals and the name watch are dropped first, so no new callbacks start. The menu server and
  // exported object go next, then the name is released without a reply callback, so nothing points
  // back into the State. The connection is unreferenced last, because every step before it uses
  // it.
  ~State() {
    // Answers still on their way must not reach a state that is gone.
    g_cancellable_cancel(host_queries);
    g_object_unref(host_queries);
    // An id stays zero when `create` failed before setting it, which lets a half-built State be
    // destroyed by the same code.
    if (host_signal_id) g_dbus_connection_signal_unsubscribe(connection, host_signal_id);
    if (properties_signal_id)
      g_dbus_connection_signal_unsubscribe(connection, properties_signal_id);
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (menu_server) g_object_unref(menu_server);
    if (object_id) g_dbus_connection_unregister_object(connection, object_id);
    // `bus_name` is set only after RequestName made this process the owner, so a failed `create`
    // never releases a name it did not get.
    if (connection && !bus_name.empty()) {
      g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", bus_name.c_str()), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    if (node) g_dbus_node_info_unref(node);
    if (connection) g_object_unref(connection);
  }

  // Yields one (width, height, bytes) entry per converted image, or the empty array when no image
  // converted. Sizes are cast to gint32 to match the signature.
  GVariant* icon_pixmaps() const {
    if (pixmaps.empty()) return empty_pixmaps();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const Pixmap& pixmap : pixmaps) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                  pixmap.argb.size(), sizeof(std::uint8_t));
      g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(pixmap.width),
                            static_cast<gint32>(pixmap.height), bytes);
    }
    return g_variant_builder_end(&builder);
  }

  // Returns a floating value for each property named in the interface XML, and nullptr for any
  // other name; `on_get_property` turns nullptr into an UnknownProperty error.
  GVariant* property(const char* name) const {
    const std::string_view key = name;
    if (key == "Category") return g_variant_new_string("ApplicationStatus");
    if (key == "Id") return g_variant_new_string(id.c_str());
    if (key == "Title") return g_variant_new_string(title.c_str());
    if (key == "Status") return g_variant_new_string("Active");
    if (key == "WindowId") return g_variant_new_int32(0);
    if (key == "IconPixmap") return icon_pixmaps();
    if (key == "OverlayIconPixmap" || key == "AttentionIconPixmap") return empty_pixmaps();
    if (key == "IconName") return g_variant_new_string(icon_name.c_str());
    if (key == "IconThemePath") return g_variant_new_string(icon_theme_path.c_str());
    if (key == "OverlayIconName" || key == "AttentionIconName" || key == "AttentionMovieName")
      return g_variant_new_string("");
    // The icon has no tooltip.
    if (key == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "", "");
    // False: a left click is an activation, never the menu.
    if (key == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (key == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // NO_AUTO_START keeps this call from starting a watcher. The reply is dropped, because a watcher
  // that appears later triggers another registration.
  void register_with_watcher() {
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          // A host that refuses or vanishes meanwhile changes nothing: the
          // next host to appear gets the registration again.
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) g_variant_unref(reply);
          g_clear_error(&error);
        },
        nullptr);
  }

  // Does nothing when the value is unchanged: a re-read that answers true while true is already
  // known does not call the handler.
  void set_host_available(bool available) {
    if (available == host_available) return;
    host_available = available;
    if (handlers.on_host_changed) handlers.on_host_changed(available);
  }

  // The arguments to Properties.Get: the watcher's interface and the host property. A new floating
  // variant is built on each call because the call consumes it.
  GVariant* host_query() const { return g_variant_new("(ss)", kWatcherName, kHostProperty); }

  // A watcher that cannot say (no such property, an error) counts as having no host: the window
  // is then minimised rather than hidden, which never leaves it out of reach.
  static bool host_from_reply(GVariant* reply) {
    // Takes ownership of `reply` and unrefs it. A value of any type other than boolean counts as
    // false.
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool available =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return available;
  }

  // Blocks for up to kHostQueryTimeoutMs. Any error, including a timeout or a missing watcher,
  // leaves `reply` null and therefore reads as no host.
  bool read_host_now() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        host_query(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kHostQueryTimeoutMs,
        nullptr, &error);
    g_clear_error(&error);
    return host_from_reply(reply);
  }

  // Has no timeout of its own and passes `this` raw; the `host_queries` cancellable is what keeps
  // a late answer away from a destroyed State.
  void read_host_later() {
    g_dbus_connection_call(
        connection, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        host_query(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, host_queries,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Checked before `data` is used, since after cancellation `data` may point at a
          // destroyed State. Any other error leaves `reply` null and sets the host to unavailable.
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_clear_error(&error);
          if (cancelled) return;
          static_cast<State*>(data)->set_host_available(host_from_reply(reply));
        },
        this);
  }
};

namespace {

// Makes two subscriptions that share one callback. The first takes every watcher signal on its own
// interface and path, and the member name selects the host ones. The second takes
// PropertiesChanged for the watcher's interface, which is why the filter also accepts that name.
// Both lead to `read_host_later`.
void follow_host(StatusNotifierItem::State* state) {
  // Hosts come and go behind the watcher's back (a panel restarts); the watcher announces each
  // with a signal, and some watchers also report the property as changed. Either way the
  // property is read afresh rather than trusted from the signal.
  const auto reread = +[](GDBusConnection*, const char*, const char*, const char*,
                          const char* member, GVariant*, gpointer data) {
    // Other watcher signals, such as item registrations, fall through and are ignored.
    const std::string_view name = member;
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered" ||
        name == "PropertiesChanged")
      static_cast<StatusNotifierItem::State*>(data)->read_host_later();
  };
  state->host_signal_id = g_dbus_connection_signal_subscribe(
      state->connection, kWatcherName, kWatcherName, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, reread, state, nullptr);
  state->properties_signal_id = g_dbus_connection_signal_subscribe(
      state->connection, kWatcherName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
      kWatcherPath, kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE, reread, state, nullptr);
}

// Menu entries are matched back to their ids through this, owned by the item's signal closure.
struct MenuChoice {
  // A pointer back to the State, so an activation reaches whatever handlers it holds at that
  // moment.
  StatusNotifierItem::State* state;
  std::string id;
};

// The empty reply goes out before any handler runs, so the caller is answered for every method,
// whether or not a handler exists and however long it takes.
void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<StatusNotifierItem::State*>(data);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Only the primary click acts; the secondary click, scrolling and a context-menu request
  // (the host shows the exported menu itself) do nothing.
  if (std::string_view(method) == "Activate" && state->handlers.on_activate)
    state->handlers.on_activate();
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                          GError** error, gpointer data) {
  GVariant* value = static_cast<StatusNotifierItem::State*>(data)->property(name);
  if (!value)
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", name);
  return value;
}

// There is no setter: every property is read-only.
const GDBusInterfaceVTable kItemVTable = {on_method_call, on_get_property, nullptr, {}};

// Builds a fresh root with one child per entry. Separators get only their type; other entries get
// a label, an enabled flag and a click closure. Each closure owns a heap MenuChoice that its
// destroy notifier deletes. Each child is unreferenced after it is appended, because the root
// holds its own reference. Duplicate ids are not checked, so two entries with the same id report
// the same choice.
DbusmenuMenuitem* build_root(StatusNotifierItem::State* state,
                             const std::vector<TrayMenuEntry>& menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayMenuEntry& entry : menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.is_separator()) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      g_signal_connect_data(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
            auto* choice = static_cast<MenuChoice*>(data);
            if (choice->state->handlers.on_menu_choice)
              choice->state->handlers.on_menu_choice(choice->id);
          }),
          new MenuChoice{state, entry.id},
          [](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); },
          static_cast<GConnectFlags>(0));
    }
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);
  }
  return root;
}

// Shared by every item in the process, so each one gets its own bus name.
std::atomic<int> item_counter{0};

}  // namespace

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : state_(std::move(state)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

const std::string& StatusNotifierItem::bus_name() const { return state_->bus_name; }

bool StatusNotifierItem::host_available() const { return state_->host_available; }

// Each early `fail` destroys the partly built State, and its destructor skips any id that is still
// zero.
Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(
    const std::string& id, const std::string& title, const std::optional<TrayIcon>& icon,
    const std::vector<TrayMenuEntry>& menu, TrayHandlers handlers) {
  auto state = std::make_unique<State>();
  state->id = id;
  state->title = title;
  state->handlers = std::move(handlers);
  if (icon) {
    state->icon_name = icon->name;
    state->icon_theme_path = icon->theme_path;
    // If no image converts, IconPixmap is the empty array and the host can draw only by name.
    for (const TrayIconImage& image : icon->images) {
      // An image that cannot be converted is left out; the others still serve.
      std::vector<std::uint8_t> argb = rgba_to_network_argb(image);
      if (!argb.empty()) state->pixmaps.push_back({image.width, image.height, std::move(argb)});
    }
  }

  GError* error = nullptr;
  // This is a reference to the shared session connection, which the destructor releases.
  state->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!state->connection) return fail("Tray icon needs the session bus: " + error_text(error));
  state->node = g_dbus_node_info_new_for_xml(kItemInterfaceXml, &error);
  if (!state->node) return fail("Tray icon could not be described: " + error_text(error));
  // `state.get()` becomes the callbacks' data; the destructor unregisters the object before the
  // State is freed.
  state->object_id =
      g_dbus_connection_register_object(state->connection, kItemPath, state->node->interfaces[0],
                                        &kItemVTable, state.get(), nullptr, &error);
  if (!state->object_id) return fail("Tray icon could not be exported: " + error_text(error));

  // Served at the same path that the Menu property reports, which is how a host finds the menu.
  state->menu_server = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = build_root(state.get(), menu);
  // The server keeps its own reference to the root, so the local one is dropped.
  dbusmenu_server_set_root(state->menu_server, root);
  g_object_unref(root);

  // For example, process 4321 creating its second item takes "org.kde.StatusNotifierItem-4321-2".
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                           std::to_string(++item_counter);
  // DO_NOT_QUEUE makes the request fail at once if the name is taken, instead of waiting in line
  // for it.
  GVariant* reply = g_dbus_connection_call_sync(
      state->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return fail("Tray icon could not take its bus name: " + error_text(error));
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  // Any outcome other than primary owner, such as the name already being owned, is treated as a
  // failure.
  if (outcome != 1 /* PRIMARY_OWNER */)
    return fail("Tray icon could not take its bus name " + name);
  state->bus_name = name;

  // Asked once before anything else, so start-up knows at once whether hiding the window would
  // leave the user without a way back to it.
  state->host_available = state->read_host_now();
  follow_host(state.get());
  // GDBus also calls the appeared callback when the watcher already owns its name at the time of
  // watching, so the first registration happens here. Each time the watcher vanishes, the host is
  // marked unavailable.
  state->watch_id = g_bus_watch_name_on_connection(
      state->connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) {
        auto* state = static_cast<State*>(data);
        state->register_with_watcher();
        state->read_host_later();
      },
      [](GDBusConnection*, const char*, gpointer data) {
        static_cast<State*>(data)->set_host_available(false);
      },
      state.get(), nullptr);
  // Moving the unique_ptr leaves the State where it was, so the raw pointers given to the
  // callbacks stay valid.
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

// Swaps in a new root built from the same State; the server drops its reference to the old root
// and that root's click closures. This always reports success.
Status StatusNotifierItem::set_menu(const std::vector<TrayMenuEntry>& menu) {
  DbusmenuMenuitem* root = build_root(state_.get(), menu);
  dbusmenu_server_set_root(state_->menu_server, root);
  g_object_unref(root);
  return {};
}

}  // namespace quorvex::platform
