// The GTK backend's notifier against a notification server of the test's
// own, on a private session bus (dbus-daemon) that the test starts.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "framework/gtk/desktop_notifications.hpp"

namespace {

// Checks the notifier over a real D-Bus connection. The fixture starts a private bus daemon and
// puts its address in the environment; the fake server claims the notification service's name
// there from a thread of its own, with this XML naming the methods it answers. Calls travel from
// the notifier over the bus to `on_call`, which logs them, and closings come back as signals
// through the test thread's default main context. The server must be up before the notifier makes
// its first call.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// A notification server on the bus: records every call, numbers
// notifications from 1 and reports a closed one with NotificationClosed.
class FakeServer {
 public:
  // Waits until the thread has either claimed the name or failed, so `serving` is final once the
  // constructor returns.
  explicit FakeServer(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~FakeServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool serving() {
    std::lock_guard lock(mutex_);
    return state_ == State::Serving;
  }
  // A copy, since the server's thread may add to the list while the caller compares.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  enum class State { Starting, Serving, Failed };

  // Each step of the setup runs only when the one before it gave a result, so a failure falls
  // through to a null `owned` and the Failed state.
  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // Must come before the connection is made and the object registered: GLib then delivers the
    // method calls to this thread's loop and not to the default context that the test iterates.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kInterface, &error) : nullptr;
    static const GDBusInterfaceVTable vtable{&FakeServer::on_call, nullptr, nullptr, {}};
    guint object = node ? g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                            &vtable, this, nullptr, &error)
                        : 0;
    // The object is registered first, so a client that finds the name also finds its methods.
    GVariant* owned = object ? g_dbus_connection_call_sync(
                                   bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                   G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
                             : nullptr;
    if (error != nullptr) g_error_free(error);
    {
      std::lock_guard lock(mutex_);
      // The state is set on failure too; otherwise the constructor would wait forever.
      state_ = owned ? State::Serving : State::Failed;
      bus_ = bus;
    }
    changed_.notify_all();
    if (owned) {
      g_variant_unref(owned);
      g_main_loop_run(loop_);
    }
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection* bus, const gchar*, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* server = static_cast<FakeServer*>(self);
    gchar* text = g_variant_print(parameters, FALSE);
    std::uint32_t id = 0;
    {
      std::lock_guard lock(server->mutex_);
      // One entry per call, such as `CloseNotification(1,)`: the comma is how GVariant prints a
      // tuple of one, and without type annotations a number stands bare.
      server->calls_.push_back(std::string(method) + text);
      if (std::string_view(method) == "Notify") id = ++server->next_;
    }
    g_free(text);
    if (std::string_view(method) == "Notify") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      return;
    }
    if (std::string_view(method) == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
      return;
    }
    // What remains of the declared methods is CloseNotification. It is answered first and the
    // signal follows, carrying the same id.
    guint32 closed = 0;
    g_variant_get(parameters, "(u)", &closed);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, "NotificationClosed",
                                  g_variant_new("(uu)", closed, 3u), nullptr);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::vector<std::string> calls_;
  std::uint32_t next_ = 0;
};

class DesktopNotifications : public testing::Test {
 protected:
  GSubprocess* daemon_ = nullptr;
  std::string address_;

  void SetUp() override {
    GError* error = nullptr;
    // `--nofork` keeps the daemon as the direct child, so that TearDown ends the daemon itself,
    // and `--print-address=1` sends its address to the piped standard output.
    daemon_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error,
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr);
    // A machine without the daemon skips these tests; `daemon_` stays null, which TearDown allows
    // for.
    if (daemon_ == nullptr) {
      std::string why = error->message;
      g_error_free(error);
      GTEST_SKIP() << "dbus-daemon (package dbus-daemon) could not be started: " << why;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // Blocks until the daemon has printed its address; null means the output ended or failed
    // before a line came.
    gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    g_object_unref(out);
    ASSERT_NE(line, nullptr) << "dbus-daemon printed no address";
    address_ = line;
    g_free(line);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (daemon_ != nullptr) {
      // Waiting after the kill reaps the process, so none is left behind between tests.
      g_subprocess_force_exit(daemon_);
      g_subprocess_wait(daemon_, nullptr, nullptr);
      g_object_unref(daemon_);
    }
  }
};

TEST_F(DesktopNotifications, NotifyAndCloseReachTheServerAndItsClosingComesBack) {
  FakeServer server(address_);
  ASSERT_TRUE(server.serving());
  fw::gtk::DBusNotifier notifier;
  EXPECT_TRUE(notifier.available());

  auto first = notifier.notify(fw::Notification{"Orlenta POS", "Order 12 ready", "Table 4 — 2 items", ""});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 1u);
  auto second = notifier.notify(fw::Notification{"Orlenta POS", "Paper low", "", "printer"});
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(notifier.close(*first));

  // On the wire the icon comes third, ahead of title and body, though it is the last field of
  // `Notification`. The id 0 says that no earlier notification is replaced; actions and hints are
  // empty.
  EXPECT_EQ(
      server.calls(),
      (std::vector<std::string>{
          "GetServerInformation()", "Notify('Orlenta POS', 0, '', 'Order 12 ready', 'Table 4 — 2 items', [], {}, -1)",
          "Notify('Orlenta POS', 0, 'printer', 'Paper low', '', [], {}, -1)", "CloseNotification(1,)"}));

  // The closing arrives as a signal, dispatched by the default main context;
  // a time-out source there ends the wait should it never come.
  bool gave_up = false;
  const guint guard = g_timeout_add_seconds(
      10,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  std::vector<std::uint32_t> closed;
  while (closed.empty() && !gave_up) {
    // TRUE blocks until a source is dispatched, so the time-out also serves to wake this call.
    g_main_context_iteration(nullptr, TRUE);
    closed = notifier.take_closed();
  }
  // A guard that fired has removed itself; removing it again would make GLib complain.
  if (!gave_up) g_source_remove(guard);
  EXPECT_EQ(closed, (std::vector<std::uint32_t>{1}));
  // Taking empties the list: the same closing is not reported twice.
  EXPECT_TRUE(notifier.take_closed().empty());
}

// The bus answers but nobody owns the service's name, so the failure comes from the call itself;
// in the test below it comes from connecting.
TEST_F(DesktopNotifications, NoServerOnTheBusIsAnError) {
  fw::gtk::DBusNotifier notifier;
  EXPECT_FALSE(notifier.available());
  auto id = notifier.notify(fw::Notification{"Orlenta POS", "x", "", ""});
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().starts_with("the desktop's notification service did not answer: ")) << id.error();
}

TEST_F(DesktopNotifications, NoBusIsAnError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  fw::gtk::DBusNotifier notifier;
  EXPECT_FALSE(notifier.available());
  auto id = notifier.notify(fw::Notification{"Orlenta POS", "x", "", ""});
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().starts_with("the desktop's notification service cannot be reached: ")) << id.error();
}

}  // namespace
