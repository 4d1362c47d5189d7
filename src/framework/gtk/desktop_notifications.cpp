/*
 * Shows and closes desktop notifications over a private session bus connection and collects the
 * ids of those reported closed. The connection is made by the first call that needs it and
 * replaced once it is found closed; notify, close and available all go through call, which blocks
 * for the reply. The signal handler on_closed fills a list that take_closed empties. One mutex
 * guards the connection, its subscription and that list.
 */
#include "framework/gtk/desktop_notifications.hpp"

#include <utility>

namespace fw::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Upper limit for the wait on one reply, in milliseconds; opening the connection is not covered by
// it.
constexpr gint kCallTimeoutMs = 5000;

// Takes ownership of the error and frees it, so the caller must not use it afterwards. Null is
// accepted.
std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

DBusNotifier::~DBusNotifier() {
  if (connection_ == nullptr) return;
  // The subscription carries a bare pointer to this object, so it has to be removed before the
  // object goes.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  g_object_unref(connection_);
}

// Must be called with mutex_ held. The caller receives a reference of its own and has to release
// it; connection_ keeps another.
std::expected<GDBusConnection*, std::string> DBusNotifier::connection() {
  if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) return g_object_ref(connection_);
  // A closed connection does not come back, so it is dropped with its subscription and a new one
  // is opened below. If that fails, connection_ stays null and the next call tries again.
  if (connection_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    subscription_ = 0;
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  // A connection of our own rather than the process-wide shared one, so that
  // the bus named by the environment now is the one reached.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return std::unexpected("there is no session bus (" + take_message(error) + ")");
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection_ == nullptr) return std::unexpected("the session bus cannot be reached (" + take_message(error) + ")");
  // With exit-on-close set, GIO would end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  subscription_ =
      g_dbus_connection_signal_subscribe(connection_, kService, kService, "NotificationClosed", kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &DBusNotifier::on_closed, this, nullptr);
  return g_object_ref(connection_);
}

std::expected<GVariant*, std::string> DBusNotifier::call(const char* method, GVariant* parameters,
                                                         const GVariantType* reply) {
  GDBusConnection* bus = nullptr;
  {
    // The lock covers only the choice of connection. Held during the call below, it would make
    // on_closed and take_closed wait for the reply as well. The extra reference keeps bus valid if
    // another thread replaces connection_ meanwhile.
    std::lock_guard lock(mutex_);
    auto reached = connection();
    if (!reached) {
      // Fresh parameters are floating, and g_dbus_connection_call_sync would consume them. As that
      // call is not reached here, they are sunk and released by hand.
      g_variant_unref(g_variant_ref_sink(parameters));
      return std::unexpected("the desktop's notification service cannot be reached: " + reached.error());
    }
    bus = *reached;
  }
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(bus, kService, kPath, kService, method, parameters, reply,
                                                 G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (result == nullptr) {
    return std::unexpected("the desktop's notification service did not answer: " + take_message(error));
  }
  return result;
}

std::expected<std::uint32_t, std::string> DBusNotifier::notify(const Notification& n) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(), n.title.c_str(),
                                       n.body.c_str(), &actions, &hints, -1);
  auto reply = call("Notify", parameters, G_VARIANT_TYPE("(u)"));
  if (!reply) return std::unexpected(reply.error());
  guint32 id = 0;
  // The type was already checked by call, which treats a reply other than (u) as an error.
  g_variant_get(*reply, "(u)", &id);
  g_variant_unref(*reply);
  return id;
}

std::expected<void, std::string> DBusNotifier::close(std::uint32_t id) {
  auto reply = call("CloseNotification", g_variant_new("(u)", id), nullptr);
  if (!reply) return std::unexpected(reply.error());
  g_variant_unref(*reply);
  return {};
}

// Asks the service a harmless question, so it can block like any other call; an answer of the
// expected type counts as yes.
bool DBusNotifier::available() {
  auto reply = call("GetServerInformation", g_variant_new("()"), G_VARIANT_TYPE("(ssss)"));
  if (!reply) return false;
  g_variant_unref(*reply);
  return true;
}

std::vector<std::uint32_t> DBusNotifier::take_closed() {
  std::lock_guard lock(mutex_);
  // Swapping in an empty list under the lock hands each recorded id over once.
  return std::exchange(closed_, {});
}

void DBusNotifier::on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self) {
  // A signal with other argument types is ignored, since g_variant_get needs a matching format.
  // The reason is unpacked but not kept.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  auto* notifier = static_cast<DBusNotifier*>(self);
  std::lock_guard lock(notifier->mutex_);
  notifier->closed_.push_back(id);
}

}  // namespace fw::gtk
