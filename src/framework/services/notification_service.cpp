#include "framework/services/notification_service.hpp"

#include <array>

#include "framework/core/app.hpp"
#include "framework/services/page_scripts.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

using NotificationData = NotificationService::Data;

// One notification as the page gives it: {title, body?, icon?}.
struct NotificationArgument {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
};

constexpr auto json_record(std::type_identity<NotificationArgument>) {
  return support::record_table("Notification", support::required_field("title", &NotificationArgument::title),
                               support::optional_field("body", &NotificationArgument::body),
                               support::optional_field("icon", &NotificationArgument::icon));
}

Notifier& notifier(NotificationData& data) { return data.app->backend().notifier(); }

// Forgets the notifications that the desktop closed by itself; lock held.
void drop_closed(NotificationData& data) {
  for (std::uint32_t id : notifier(data).take_closed()) data.active.erase(id);
}

std::expected<std::uint32_t, std::string> show(NotificationData& data, const NotificationArgument& argument) {
  Notification n{data.app->package_info().name, argument.title, argument.body.value_or(""), argument.icon.value_or("")};
  auto id = notifier(data).notify(n);
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(data.mutex);
  data.active[*id] = std::move(n);
  return *id;
}

CommandResult notify(NotificationData& data, const NativeCall& call) {
  auto args = read_arguments(call, Required<std::string>{"title"}, Optional<std::string>{"body"},
                             Optional<std::string>{"icon"});
  if (!args) return std::unexpected(args.error());
  auto& [title, body, icon] = *args;
  auto id = show(data, NotificationArgument{title, body, icon});
  if (!id) return std::unexpected(id.error());
  return Json(*id);
}

CommandResult batch(NotificationData& data, const NativeCall& call) {
  auto list = read_argument<std::vector<NotificationArgument>>(call, "notifications");
  if (!list) return std::unexpected(list.error());
  Json ids = Json::array();
  for (const auto& argument : *list) {
    auto id = show(data, argument);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  return ids;
}

CommandResult cancel(NotificationData& data, const NativeCall& call) {
  auto ids = read_argument<std::vector<std::uint32_t>>(call, "ids");
  if (!ids) return std::unexpected(ids.error());
  for (std::uint32_t id : *ids) {
    {
      std::lock_guard lock(data.mutex);
      drop_closed(data);
      if (data.active.erase(id) == 0) continue;  // closed already
    }
    if (auto closed = notifier(data).close(id); !closed) return std::unexpected(closed.error());
  }
  return Json(nullptr);
}

CommandResult get_active(NotificationData& data, const NativeCall&) {
  std::lock_guard lock(data.mutex);
  drop_closed(data);
  Json out = Json::array();
  for (const auto& [id, n] : data.active) out.push_back(Json{{"id", id}, {"title", n.title}, {"body", n.body}});
  return out;
}

// A Linux desktop asks the user nothing: it grants notifications by running
// a notification service. Requesting is therefore asking the desktop.
CommandResult is_granted(NotificationData& data, const NativeCall&) { return Json(notifier(data).available()); }
CommandResult permission_state(NotificationData& data, const NativeCall&) {
  return Json(notifier(data).available() ? "granted" : "denied");
}

template <const char* Command>
CommandResult unsupported(NotificationData&, const NativeCall&) {
  return std::unexpected(not_supported("notification", Command));
}
constexpr char kGetPending[] = "get_pending";
constexpr char kCreateChannel[] = "create_channel";
constexpr char kDeleteChannel[] = "delete_channel";
constexpr char kListChannels[] = "list_channels";
constexpr char kRegisterActionTypes[] = "register_action_types";
constexpr char kRegisterListener[] = "register_listener";

// What talks to the desktop over the bus runs as a task.
constexpr std::array<ServiceCommand<NotificationData>, 16> kNotificationCommands{{
    {"is_permission_granted", Place::Task, is_granted},
    {"request_permission", Place::Task, permission_state},
    {"permission_state", Place::Task, permission_state},
    {"check_permissions", Place::Task, permission_state},
    {"notify", Place::Task, notify},
    {"show", Place::Task, notify},
    {"batch", Place::Task, batch},
    {"cancel", Place::Task, cancel},
    {"remove_active", Place::Task, cancel},
    {"get_active", Place::Inline, get_active},
    {"get_pending", Place::Inline, unsupported<kGetPending>},
    {"create_channel", Place::Inline, unsupported<kCreateChannel>},
    {"delete_channel", Place::Inline, unsupported<kDeleteChannel>},
    {"list_channels", Place::Inline, unsupported<kListChannels>},
    {"register_action_types", Place::Inline, unsupported<kRegisterActionTypes>},
    {"register_listener", Place::Inline, unsupported<kRegisterListener>},
}};

}  // namespace

std::expected<void, std::string> NotificationService::initialize(App& app) {
  data_->app = &app;
  return {};
}

bool NotificationService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<NotificationData>(kNotificationCommands, data_, command, call);
}

std::string_view NotificationService::page_script() const { return notification_page_script(); }

}  // namespace fw
