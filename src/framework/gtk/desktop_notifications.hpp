#pragma once
// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), with GIO. Needs no
// display: the session bus is found from $DBUS_SESSION_BUS_ADDRESS (or the
// user's runtime folder). The bus is reached on first use, and again after a
// failure; calls wait at most a few seconds.

#include <gio/gio.h>

#include <mutex>

#include "framework/core/notifier.hpp"

namespace fw::gtk {

class DBusNotifier : public Notifier {
 public:
  DBusNotifier() = default;
  DBusNotifier(const DBusNotifier&) = delete;
  DBusNotifier& operator=(const DBusNotifier&) = delete;
  ~DBusNotifier() override;

  std::expected<std::uint32_t, std::string> notify(const Notification& notification) override;
  std::expected<void, std::string> close(std::uint32_t id) override;
  // Closings arrive as the bus's signals, dispatched by the main loop of the
  // thread that first reached the bus (the default main context).
  std::vector<std::uint32_t> take_closed() override;
  // The service answers GetServerInformation.
  bool available() override;

 private:
  // The connection, with a reference for the caller; lock held.
  std::expected<GDBusConnection*, std::string> connection();
  // Calls a method of the service; the reply, owned by the caller.
  std::expected<GVariant*, std::string> call(const char* method, GVariant* parameters, const GVariantType* reply);
  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer self);

  std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
  guint subscription_ = 0;
  std::vector<std::uint32_t> closed_;
};

}  // namespace fw::gtk
