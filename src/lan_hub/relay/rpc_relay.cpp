#include "lan_hub/relay/rpc_relay.hpp"

#include <algorithm>
#include <utility>

#include "lan_hub/hub_time.hpp"
#include "lan_hub/json_fields.hpp"
#include "lan_hub/protocol.hpp"
#include "lan_hub/relay/floor_pass.hpp"

namespace lan_hub {
namespace {

using support::Json;

struct RpcRequest {
  std::string id;
  std::string fn;
  Json args;
  std::optional<std::int64_t> actor;
};

bool is_call_id(std::string_view id) noexcept {
  if (id.size() < 8 || id.size() > 64) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool is_function_name(std::string_view fn) noexcept {
  if (fn.empty() || fn.size() > 64) return false;
  return std::ranges::all_of(fn, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string string_member(const Json& body, std::string_view key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Nothing when id, fn or args are malformed; a bad actor is only no actor.
std::optional<RpcRequest> read_rpc_request(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  RpcRequest out{string_member(body, "id"), string_member(body, "fn"), Json::array(), std::nullopt};
  if (!is_call_id(out.id) || !is_function_name(out.fn)) return std::nullopt;
  if (auto args = body.find("args"); args != body.end() && !args->is_null()) {
    if (!args->is_array()) return std::nullopt;
    out.args = *args;
  }
  if (auto actor = body.find("actor"); actor != body.end()) out.actor = json_i64(*actor);
  return out;
}

Json pending() {
  Json out = Json::object();
  out["ok"] = false;
  out["pending"] = true;
  return out;
}

// The reply when an answer to `id` is stored: a copy of it for the device
// it belongs to (an unclaimed one becomes this device's), a refusal for any
// other device.
std::optional<Json> stored_answer(RpcRelay& relay, const std::string& id, std::string_view device) {
  auto found = relay.results.find(id);
  if (found == relay.results.end()) return std::nullopt;
  RpcResult& result = found->second;
  if (!result.device) result.device = std::string(device);
  if (*result.device != device) return refusal(kBadRequest);
  return result.value;
}

// The device that queued `id`, while the call waits for the page or is in
// its hands.
std::optional<std::string_view> pending_owner(const RpcRelay& relay, const std::string& id) {
  if (auto taken = relay.in_flight.find(id); taken != relay.in_flight.end()) return taken->second.device;
  auto queued = std::ranges::find(relay.queue, id, &RpcCall::id);
  if (queued != relay.queue.end()) return queued->device;
  return std::nullopt;
}

}  // namespace

SharedRelay::SharedRelay(const HubRun& run, RpcCallback on_rpc)
    : Guarded<RpcRelay>(LockRank::Relay), run(run), on_rpc(std::move(on_rpc)) {}

void prune_rpc_relay(RpcRelay& relay, std::int64_t now) {
  // An hour old or older: more than an hour less one millisecond.
  std::erase_if(relay.results,
                [&](const auto& entry) { return elapsed_more_than(entry.second.stored_at, now, kResultLifeMs - 1); });
  if (relay.results.size() > kMaxKeptResults) {
    std::vector<std::pair<std::string_view, std::int64_t>> by_age;
    by_age.reserve(relay.results.size());
    for (const auto& [id, result] : relay.results) by_age.emplace_back(id, result.stored_at);
    std::ranges::stable_sort(by_age, {}, &std::pair<std::string_view, std::int64_t>::second);
    const std::size_t surplus = by_age.size() - kMaxKeptResults;
    std::vector<std::string> oldest;
    oldest.reserve(surplus);
    for (std::size_t i = 0; i < surplus; ++i) oldest.emplace_back(by_age[i].first);
    for (const std::string& id : oldest) relay.results.erase(id);
  }
  for (auto it = relay.in_flight.begin(); it != relay.in_flight.end();) {
    if (!elapsed_more_than(it->second.taken_at, now, kTakenCallLimitMs)) {
      ++it;
      continue;
    }
    relay.results.insert_or_assign(it->first, RpcResult{refusal("till_no_answer"), now, std::move(it->second.device)});
    it = relay.in_flight.erase(it);
  }
}

Json handle_rpc(SharedRelay& shared_relay, const Json& request, std::string_view device) {
  auto call = read_rpc_request(request);
  if (!call) return refusal(kBadRequest);
  const HubRun& run = shared_relay.run;
  const std::int64_t now = run.now_ms();

  auto locked = shared_relay.lock();
  RpcRelay& relay = *locked;
  prune_rpc_relay(relay, now);
  auto caller = authorise_rpc_caller(relay, request, device, call->actor, now);
  if (!caller) return refusal(caller.error());
  if (auto answer = stored_answer(relay, call->id, device)) return std::move(*answer);

  // Fixed before the call shows in the queue, so that whoever sees it
  // queued also sees the wait already running.
  const auto deadline = run.clock.steady_now() + kDeviceWait;
  if (auto owner = pending_owner(relay, call->id)) {
    // The same call asked again waits for the same answer; another device
    // must not learn it.
    if (*owner != device) return refusal(kBadRequest);
  } else {
    if (relay.queue.size() >= kMaxQueuedCalls) return refusal(kBusy);
    relay.queue.push_back(RpcCall{.id = call->id,
                                  .device = std::string(device),
                                  .tag = std::move(caller->tag),
                                  .user = caller->user,
                                  .name = std::move(caller->name),
                                  .perms = std::move(caller->perms),
                                  .fn = std::move(call->fn),
                                  .args = std::move(call->args),
                                  .at = now});
    locked.unlock();
    if (shared_relay.on_rpc) shared_relay.on_rpc();
    locked.lock();
  }

  std::optional<Json> answer;
  const bool answered =
      run.wait_until(locked, deadline, [&] { return (answer = stored_answer(relay, call->id, device)).has_value(); });
  return answered ? std::move(*answer) : pending();
}

std::vector<RpcCall> take_rpc_calls(SharedRelay& shared_relay) {
  const std::int64_t now = shared_relay.run.now_ms();
  auto locked = shared_relay.lock();
  RpcRelay& relay = *locked;
  prune_rpc_relay(relay, now);
  std::vector<RpcCall> taken(std::make_move_iterator(relay.queue.begin()), std::make_move_iterator(relay.queue.end()));
  relay.queue.clear();
  for (const RpcCall& call : taken) relay.in_flight.insert_or_assign(call.id, TakenCall{now, call.device});
  return taken;
}

std::expected<Json, std::string> rpc_result_object(const Json& result) {
  if (result.is_null()) return Json::object();
  if (!result.is_object()) return std::unexpected(std::string("The call's result must be a JSON object or null."));
  return result;
}

void reply_rpc_call(SharedRelay& shared_relay, const std::string& id, Json result) {
  const std::int64_t now = shared_relay.run.now_ms();
  {
    auto locked = shared_relay.lock();
    RpcRelay& relay = *locked;
    // The answer stays bound to the device that queued the call, also when
    // it replaces an earlier answer.
    std::optional<std::string> owner;
    if (auto taken = relay.in_flight.find(id); taken != relay.in_flight.end()) {
      owner = std::move(taken->second.device);
      relay.in_flight.erase(taken);
    } else if (auto queued = pending_owner(relay, id)) {
      owner = std::string(*queued);
    } else if (auto earlier = relay.results.find(id); earlier != relay.results.end()) {
      owner = earlier->second.device;
    }
    relay.results.insert_or_assign(id, RpcResult{std::move(result), now, std::move(owner)});
  }
  shared_relay.notify_all();
}

void wake_relay_waiters(SharedRelay& shared_relay) {
  // Taking the lock once means every waiter either sleeps already or will
  // see the stop flag before it sleeps.
  { auto drain = shared_relay.lock(); }
  shared_relay.notify_all();
}

}  // namespace lan_hub
