/*
 * Carries the page's hub commands to lan_hub, and a running hub's announcements back to the page.
 * Apart from lan_hub_start, each command reaches the hub through the shared HubState, works on its
 * board or its relay, and hands a refusal back as the error text. hub_environment ties the other
 * direction: it gives the hub callbacks that emit the page's events.
 */
#include "app/hub_commands.hpp"

#include "lan_hub/board/bumps.hpp"
#include "lan_hub/board/till_events.hpp"
#include "lan_hub/board/views.hpp"
#include "lan_hub/presence/mdns_advertisement.hpp"
#include "lan_hub/relay/floor_revision.hpp"
#include "lan_hub/relay/rpc_relay.hpp"

namespace app {

lan_hub::HubEnvironment hub_environment(fw::App& app) {
  lan_hub::HubEnvironment env;
  // The folder is looked up when the hub calls this, not when the environment is built.
  env.data_folder = [&app] { return app.path().app_data_dir(); };
  // The application outlives every hub it starts.
  env.on_changed = [&app](std::uint64_t seq) { emit_lan_hub_changed(app, seq); };
  env.on_rpc = [&app] { emit_lan_hub_rpc(app); };
  env.advertise = &lan_hub::advertise_hub;
  return env;
}

std::expected<lan_hub::HubStatus, std::string> lan_hub_start(fw::App& app, lan_hub::HubState& state,
                                                             std::string key_b64, std::string shop,
                                                             std::string branch, std::optional<std::string> hub_id,
                                                             std::optional<std::uint16_t> port) {
  // The environment is built on every call, even when a running hub is kept, so building it must
  // have no effect of its own.
  return lan_hub::start_hub(
      state,
      lan_hub::HubStartArgs{std::move(key_b64), std::move(shop), std::move(branch), std::move(hub_id), port},
      hub_environment(app));
}

std::expected<fw::Json, std::string> lan_hub_publish(lan_hub::HubState& state, const fw::Json& event) {
  auto till_event = lan_hub::read_till_event(event);
  if (!till_event) return std::unexpected("Not a kitchen event: " + till_event.error());
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return lan_hub::publish_till_event((*shared)->board, *till_event);
}

std::expected<fw::Json, std::string> lan_hub_state(lan_hub::HubState& state, std::optional<std::uint64_t> since) {
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // An absent `since` and an explicit 0 are the same request, so a page without an earlier `seq`
  // needs no special case.
  return lan_hub::hub_state_view((*shared)->board, since.value_or(0));
}

std::expected<fw::Json, std::string> lan_hub_bump(lan_hub::HubState& state, std::string ticket,
                                                  std::vector<std::string> items, std::string action) {
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // Nothing here judges the ticket, the items or the action; the outcome of bump_from_till is
  // returned as it is.
  return lan_hub::bump_from_till((*shared)->board,
                                 lan_hub::BumpRequest{std::move(ticket), std::move(items), std::move(action)});
}

std::expected<void, std::string> lan_hub_set_peers(lan_hub::HubState& state, const std::vector<lan_hub::Peer>& peers,
                                                   const std::optional<lan_hub::FloorAuth>& floor) {
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // Peers and floor go over in one call, and an absent `floor` is passed on as absent rather than
  // skipped.
  lan_hub::set_hub_peers((*shared)->relay, peers, floor);
  return {};
}

std::expected<support::JsonText, std::string> lan_hub_rpc_take(lan_hub::HubState& state) {
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return support::JsonText{support::json_text(lan_hub::take_rpc_calls((*shared)->relay))};
}

std::expected<void, std::string> lan_hub_rpc_reply(lan_hub::HubState& state, const std::string& id,
                                                   const fw::Json& result) {
  // The check yields an object of its own, which can be moved into the relay while the caller's
  // JSON stays untouched.
  auto object = lan_hub::rpc_result_object(result);
  if (!object) return std::unexpected(std::move(object.error()));
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  // The command answers null whatever the relay makes of `id`.
  lan_hub::reply_rpc_call((*shared)->relay, id, std::move(*object));
  return {};
}

std::expected<std::uint64_t, std::string> lan_hub_touch(lan_hub::HubState& state) {
  auto shared = lan_hub::reach_running_hub(state);
  if (!shared) return std::unexpected(std::move(shared.error()));
  return lan_hub::touch_floor((*shared)->relay);
}

// The event carries the sequence number and no tickets; the page reads those with lan_hub_state.
void emit_lan_hub_changed(fw::App& app, std::uint64_t seq) { app.emit("lan-hub:changed", fw::Json(seq)); }

// The null payload makes this a bare signal: the waiting calls are fetched with lan_hub_rpc_take.
void emit_lan_hub_rpc(fw::App& app) { app.emit("lan-hub:rpc", fw::Json(nullptr)); }

}  // namespace app
