/*
 * Sends the page's notifications to the desktop through the application's notifier and remembers
 * those still showing. `initialize` hands the shared `Data` to the application, and the commands
 * that need it receive it through their table rows, so it must run before they are called. `show`
 * adds an entry under the id the notifier returns; cancelling, or a close reported by the desktop,
 * removes it. The mutex guards the `active` map and is released before a notification is sent or
 * closed.
 */
#include "framework/services/notification_service.hpp"

#include <array>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"
#include "framework/services/page_scripts.hpp"
#include "framework/services/unsupported_service.hpp"

namespace fw {
namespace {

using NotificationData = NotificationService::Data;

// One notification as the page gives it: {title, body?, icon?}.
struct NotificationArgument {
  // The title is required when a batch is read from JSON; without a body or icon, the notification
  // carries empty strings.
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
};

// The `type_identity` parameter has no value to use: it selects this table for
// `NotificationArgument`, which lets the "batch" command read a list of them.
constexpr auto json_record(std::type_identity<NotificationArgument>) {
  return support::record_table("Notification", support::required_field("title", &NotificationArgument::title),
                               support::optional_field("body", &NotificationArgument::body),
                               support::optional_field("icon", &NotificationArgument::icon));
}

Notifier& notifier(App& app) { return app.backend().notifier(); }

// Forgets the notifications that the desktop closed by itself; lock held.
void drop_closed(NotificationData& data, App& app) {
  // Closed ids are collected when a command asks, so `active` can lag behind the desktop until the
  // next cancel or listing. Erasing an id that is not in the map does nothing.
  for (std::uint32_t id : notifier(app).take_closed()) data.active.erase(id);
}

std::expected<std::uint32_t, std::string> show(NotificationData& data, App& app, const NotificationArgument& argument) {
  Notification n{app.package_info().name, argument.title, argument.body.value_or(""), argument.icon.value_or("")};
  // The notifier is called before the lock is taken, so a slow desktop does not block other
  // commands that need the map. The id is known only after this call, and a refused notification
  // leaves no entry.
  auto id = notifier(app).notify(n);
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(data.mutex);
  // Assigning by key means that an id handed out again replaces the old entry instead of keeping
  // the old title and body.
  data.active[*id] = std::move(n);
  return *id;
}

std::expected<std::uint32_t, std::string> notification_notify(NotificationData& data, App& app, std::string title,
                                                              std::optional<std::string> body,
                                                              std::optional<std::string> icon) {
  return show(data, app, NotificationArgument{std::move(title), std::move(body), std::move(icon)});
}

// Notifications go out one by one, and the ids come back in the order of the list. The first
// failure ends the batch with that error: if the third of five fails, the first two remain shown
// and in `active`, and the last two are not sent. An empty list gives an empty result.
std::expected<std::vector<std::uint32_t>, std::string> notification_batch(
    NotificationData& data, App& app, const std::vector<NotificationArgument>& list) {
  std::vector<std::uint32_t> ids;
  for (const auto& argument : list) {
    auto id = show(data, app, argument);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

std::expected<void, std::string> notification_cancel(NotificationData& data, App& app,
                                                     const std::vector<std::uint32_t>& ids) {
  for (std::uint32_t id : ids) {
    {
      // The lock covers just the bookkeeping and is released at the end of this block, before the
      // call to the desktop.
      std::lock_guard lock(data.mutex);
      drop_closed(data, app);
      // An id that is unknown, closed by the desktop or repeated in the list is skipped without an
      // error. With ids [3, 3], the first pass erases and closes 3, and the second finds nothing
      // to erase.
      if (data.active.erase(id) == 0) continue;  // closed already
    }
    if (auto closed = notifier(app).close(id); !closed) return std::unexpected(closed.error());
  }
  return {};
}

Json notification_get_active(NotificationData& data, App& app) {
  std::lock_guard lock(data.mutex);
  // Entries the desktop has closed are dropped first, under the same lock, so they do not appear
  // in the list. The map is ordered by id, so the list is in ascending id order; the icon is left
  // out.
  drop_closed(data, app);
  Json out = Json::array();
  for (const auto& [id, n] : data.active) out.push_back(Json{{"id", id}, {"title", n.title}, {"body", n.body}});
  return out;
}

// A Linux desktop asks the user nothing: it grants notifications by running
// a notification service. Requesting is therefore asking the desktop.
bool notification_is_granted(App& app) { return notifier(app).available(); }
// Three commands share this answer, and "request_permission" is one of them: it reports the state
// without prompting. The answer is "denied" while the notifier is not available.
std::string_view notification_permission_state(App& app) { return notifier(app).available() ? "granted" : "denied"; }

// What talks to the desktop over the bus runs as a task.
constexpr auto kNotificationRows = sorted_by_length(std::array{
    row<"is_permission_granted", &notification_is_granted, Task, CallingApp>(),
    row<"request_permission", &notification_permission_state, Task, CallingApp>(),
    row<"permission_state", &notification_permission_state, Task, CallingApp>(),
    row<"check_permissions", &notification_permission_state, Task, CallingApp>(),
    row<"notify", &notification_notify, Task, State<NotificationData>, CallingApp, Arg<std::string, "title">,
        Opt<std::string, "body">, Opt<std::string, "icon">>(),
    row<"show", &notification_notify, Task, State<NotificationData>, CallingApp, Arg<std::string, "title">,
        Opt<std::string, "body">, Opt<std::string, "icon">>(),
    row<"batch", &notification_batch, Task, State<NotificationData>, CallingApp,
        Arg<std::vector<NotificationArgument>, "notifications">>(),
    row<"cancel", &notification_cancel, Task, State<NotificationData>, CallingApp,
        Arg<std::vector<std::uint32_t>, "ids">>(),
    row<"remove_active", &notification_cancel, Task, State<NotificationData>, CallingApp,
        Arg<std::vector<std::uint32_t>, "ids">>(),
    row<"get_active", &notification_get_active, Inline, State<NotificationData>, CallingApp>(),
    row<"get_pending", &not_supported_here<"notification", "get_pending">, Inline>(),
    row<"create_channel", &not_supported_here<"notification", "create_channel">, Inline>(),
    row<"delete_channel", &not_supported_here<"notification", "delete_channel">, Inline>(),
    row<"list_channels", &not_supported_here<"notification", "list_channels">, Inline>(),
    row<"register_action_types", &not_supported_here<"notification", "register_action_types">, Inline>(),
    row<"register_listener", &not_supported_here<"notification", "register_listener">, Inline>(),
});
// "notify" and "show" run the same function, as do "cancel" and "remove_active", so a change to
// one body affects both names. The rows are sorted when the table is built, so a new row can go
// anywhere in the list.
constexpr CommandSet kNotificationCommands{kNotificationRows};

}  // namespace

std::expected<void, std::string> NotificationService::initialize(App& app) {
  // A new, empty `Data` is made for the application; notifications from an earlier run are not in
  // it.
  app.manage_shared(std::make_shared<NotificationData>());
  return {};
}

bool NotificationService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kNotificationCommands.find(command), std::move(call));
}

std::string_view NotificationService::page_script() const { return notification_page_script(); }

}  // namespace fw
