#include "framework/services/event_service.hpp"

#include <algorithm>
#include <array>

#include "framework/core/app.hpp"
#include "framework/services/service_command.hpp"

namespace fw {
namespace {

using EventData = EventService::Data;

std::expected<std::string, std::string> event_name(const NativeCall& call) {
  auto name = read_argument<std::string>(call, "event");
  if (!name) return name;
  if (!valid_event_name(*name)) {
    return std::unexpected("the event name `" + *name + "` is not allowed: use letters, digits, `-`, `/`, `:` and `_`");
  }
  return name;
}

CommandResult listen(EventData& data, const NativeCall& call) {
  auto name = event_name(call);
  if (!name) return std::unexpected(name.error());
  return Json(data.next_listener.fetch_add(1, std::memory_order_relaxed));
}

CommandResult unlisten(EventData&, const NativeCall& call) {
  auto name = event_name(call);
  if (!name) return std::unexpected(name.error());
  auto id = read_argument<std::uint64_t>(call, "id");
  if (!id) return std::unexpected(id.error());
  return Json(nullptr);
}

CommandResult emit(EventData& data, const NativeCall& call) {
  auto name = event_name(call);
  if (!name) return std::unexpected(name.error());
  auto payload = read_optional_argument<Json>(call, "payload");
  if (!payload) return std::unexpected(payload.error());
  data.app->emit(*name, payload->value_or(nullptr));
  return Json(nullptr);
}

CommandResult emit_to(EventData& data, const NativeCall& call) {
  auto target = read_argument<std::string>(call, "target");
  if (!target) return std::unexpected(target.error());
  auto name = event_name(call);
  if (!name) return std::unexpected(name.error());
  auto payload = read_optional_argument<Json>(call, "payload");
  if (!payload) return std::unexpected(payload.error());
  data.app->emit_to(*target, *name, payload->value_or(nullptr));
  return Json(nullptr);
}

constexpr std::array<ServiceCommand<EventData>, 4> kEventCommands{{
    {"listen", Place::Inline, listen},
    {"unlisten", Place::Inline, unlisten},
    {"emit", Place::Inline, emit},
    {"emit_to", Place::Inline, emit_to},
}};

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

}  // namespace

bool valid_event_name(std::string_view name) { return !name.empty() && std::ranges::all_of(name, name_character); }

std::expected<void, std::string> EventService::initialize(App& app) {
  data_->app = &app;
  return {};
}

bool EventService::handle_call(std::string_view command, NativeCall& call) {
  return run_service_command<EventData>(kEventCommands, data_, command, call);
}

}  // namespace fw
