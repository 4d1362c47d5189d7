#include "app/hub_commands.hpp"

#include "app/answer.hpp"
#include "framework/core/app.hpp"
#include "framework/core/arguments.hpp"
#include "lan_hub/bumps.hpp"
#include "lan_hub/private_addresses.hpp"
#include "lan_hub/till_events.hpp"
#include "lan_hub/views.hpp"

namespace app {
namespace {

// Reads the arguments, then runs `body` with the managed HubState and them.
template <class Body, class... Specs>
void run_hub_command(fw::NativeCall& call, Body body, const Specs&... specs) {
  auto state = call.webview.app().state<lan_hub::HubState>();
  auto args = fw::read_arguments(call, specs...);
  if (!args) {
    call.reply.reject_text(args.error());
    return;
  }
  if (!state) {
    call.reply.reject_text(lan_hub::kHubNotRunning);
    return;
  }
  answer(call.reply, std::apply([&](auto&&... a) { return body(*state, std::move(a)...); }, std::move(*args)));
}

}  // namespace

void lan_private_addresses_command(fw::NativeCall& call) {
  call.reply.resolve(fw::Json(lan_hub::private_ipv4_addresses()));
}

std::expected<fw::Json, std::string> lan_hub_publish(lan_hub::HubState& state, const fw::Json& event) {
  auto till_event = lan_hub::read_till_event(event);
  if (!till_event) return std::unexpected("Not a kitchen event: " + till_event.error());
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return lan_hub::publish_till_event(**shared, *till_event);
}

std::expected<fw::Json, std::string> lan_hub_state(lan_hub::HubState& state, std::optional<std::uint64_t> since) {
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return lan_hub::hub_state_view(**shared, since.value_or(0));
}

std::expected<fw::Json, std::string> lan_hub_bump(lan_hub::HubState& state, std::string ticket,
                                                  std::vector<std::string> items, std::string action) {
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return lan_hub::bump_from_till(**shared,
                                 lan_hub::BumpRequest{std::move(ticket), std::move(items), std::move(action)});
}

void lan_hub_publish_command(fw::NativeCall& call) {
  run_hub_command(call, &lan_hub_publish, fw::Required<fw::Json>{"event"});
}

void lan_hub_state_command(fw::NativeCall& call) {
  run_hub_command(call, &lan_hub_state, fw::Optional<std::uint64_t>{"since"});
}

void lan_hub_bump_command(fw::NativeCall& call) {
  run_hub_command(call, &lan_hub_bump, fw::Required<std::string>{"ticket"},
                  fw::Required<std::vector<std::string>>{"items"}, fw::Required<std::string>{"action"});
}

}  // namespace app
