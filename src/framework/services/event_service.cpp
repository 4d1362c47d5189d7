/*
 * Serves the page's four event commands. The EventName extractor checks the name before a handler
 * runs, so the handlers use it as it is. Emitting passes straight on to App, while listening only
 * draws a number from the shared Data that initialize registers.
 */
#include "framework/services/event_service.hpp"

#include <algorithm>
#include <array>

#include "framework/core/app.hpp"
#include "framework/core/binding.hpp"

namespace fw {
namespace {

using EventData = EventService::Data;

// The event a command names, checked.
struct EventName {
  static std::expected<std::string, std::string> take(const NativeCall& call) {
    auto name = read_argument<std::string>(call, "event");
    if (!name) return name;
    if (!valid_event_name(*name)) {
      return std::unexpected("the event name `" + *name +
                             "` is not allowed: use letters, digits, `-`, `/`, `:` and `_`");
    }
    return name;
  }
};

std::uint64_t event_listen(EventData& data, const std::string&) {
  // fetch_add returns the value before the addition, so the first listener gets 1 and the next 2.
  // Relaxed order is enough, as the ids only have to differ and guard no other data.
  return data.next_listener.fetch_add(1, std::memory_order_relaxed);
}

// The page's bridge drops the listener's callback; the call only has its
// arguments checked.
void event_unlisten(const std::string&, std::uint64_t) {}

void event_emit(App& app, const std::string& name, std::optional<Json> payload) {
  // An event sent without a payload goes out with JSON null.
  app.emit(name, payload.value_or(nullptr));
}

void event_emit_to(App& app, const std::string& target, const std::string& name, std::optional<Json> payload) {
  app.emit_to(target, name, payload.value_or(nullptr));
}

constexpr auto kEventRows = sorted_by_length(std::array{
    row<"listen", &event_listen, Inline, State<EventData>, EventName>(),
    row<"unlisten", &event_unlisten, Inline, EventName, Arg<std::uint64_t, "id">>(),
    row<"emit", &event_emit, Inline, CallingApp, EventName, Opt<Json, "payload">>(),
    row<"emit_to", &event_emit_to, Inline, CallingApp, Arg<std::string, "target">, EventName, Opt<Json, "payload">>(),
});
constexpr CommandSet kEventCommands{kEventRows};

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

}  // namespace

// The empty name needs its own test, because all_of is true for an empty range. "file/saved"
// passes; "file.saved" does not.
bool valid_event_name(std::string_view name) { return !name.empty() && std::ranges::all_of(name, name_character); }

std::expected<void, std::string> EventService::initialize(App& app) {
  app.manage_shared(std::make_shared<EventData>());
  return {};
}

bool EventService::handle_call(std::string_view command, NativeCall& call) {
  return run_command(kEventCommands.find(command), std::move(call));
}

}  // namespace fw
