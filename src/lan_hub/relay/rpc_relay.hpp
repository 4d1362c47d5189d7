#pragma once
// The call relay: a paired device asks the till's page to run one of its
// functions and waits for the answer. Calls queue for the page, which takes
// them, runs them and answers each; an answer goes to the device still
// waiting, or is kept for an hour so that the device can ask again with the
// same call id. An answer belongs to the device that queued the call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan_hub/guarded.hpp"
#include "lan_hub/hub_run.hpp"
#include "lan_hub/relay/paired_devices.hpp"
#include "support/json.hpp"

namespace lan_hub {

using RpcCallback = std::function<void()>;

inline constexpr std::size_t kMaxQueuedCalls = 200;
inline constexpr std::size_t kMaxKeptResults = 5000;
inline constexpr std::int64_t kResultLifeMs = 3'600'000;
// A call taken longer ago than this is answered "till_no_answer".
inline constexpr std::int64_t kTakenCallLimitMs = 60'000;
inline constexpr std::chrono::seconds kDeviceWait{12};

// Who is calling, as the authorisation found it.
struct RpcCaller {
  std::int64_t user = 0;
  std::string device;
  std::vector<std::string> perms;
  std::string tag;
  std::string name;
};

// One call of a device; its JSON keys come in this order.
struct RpcCall {
  std::string id;
  std::string device;
  std::string tag;
  std::int64_t user = 0;
  std::string name;
  std::vector<std::string> perms;
  std::string fn;
  support::Json args;  // an array, as the device sent it
  std::int64_t at = 0;
};

constexpr auto json_record(std::type_identity<RpcCall>) {
  using support::required_field;
  return support::record_table("RpcCall", required_field("id", &RpcCall::id),
                               required_field("device", &RpcCall::device), required_field("tag", &RpcCall::tag),
                               required_field("user", &RpcCall::user), required_field("name", &RpcCall::name),
                               required_field("perms", &RpcCall::perms), required_field("fn", &RpcCall::fn),
                               required_field("args", &RpcCall::args), required_field("at", &RpcCall::at));
}

struct TakenCall {
  std::int64_t taken_at = 0;
  std::string device;  // the device that queued it
};

struct RpcResult {
  support::Json value;  // always an object
  std::int64_t stored_at = 0;
  // The device that queued the call; none for an answer to an id the relay
  // never saw, which the first authorised device asking for it claims.
  std::optional<std::string> device;
};

// A hub starts with an empty relay.
struct RpcRelay {
  std::deque<RpcCall> queue;  // waiting for the page, oldest first
  std::optional<KeptFloor> floor;
  std::map<std::string, Peer> peers;
  std::map<std::string, TakenCall> in_flight;
  std::map<std::string, RpcResult> results;
  std::uint64_t rev = 0;  // the floor revision
};

// The relay as the threads of a running hub share it. Waiters (relay calls
// and floor watches) are woken, all of them, by an answer, a touch of the
// floor and the stop; each checks its own condition. Its lock has the
// highest rank: no other hub lock is taken while it is held.
class SharedRelay : public Guarded<RpcRelay> {
 public:
  SharedRelay(const HubRun& run, RpcCallback on_rpc);

  const HubRun& run;
  // Told after a call was queued, outside the relay lock.
  const RpcCallback on_rpc;
};

// Drops answers an hour old and beyond the newest 5000, then answers calls
// taken more than 60000 ms before `now` with "till_no_answer".
void prune_rpc_relay(RpcRelay& relay, std::int64_t now);

// POST "/v1/rpc": the decrypted request and the envelope's device id. The
// reply is the stored answer, or {"error", "ok": false}, or, when no answer
// came within 12 seconds or the hub stops, {"ok": false, "pending": true}.
support::Json handle_rpc(SharedRelay& shared_relay, const support::Json& request, std::string_view device);

// The body of `lan_hub_rpc_take` once the hub is reached: every queued call,
// oldest first, now in flight.
std::vector<RpcCall> take_rpc_calls(SharedRelay& shared_relay);

// The answer the page gives: an object, or null for an empty object; the
// sentence for anything else.
std::expected<support::Json, std::string> rpc_result_object(const support::Json& result);

// The body of `lan_hub_rpc_reply` once the hub is reached and the result
// checked: stores the answer and wakes the waiting devices.
void reply_rpc_call(SharedRelay& shared_relay, const std::string& id, support::Json result);

// Wakes every "/v1/rpc" and "/v1/watch" request that waits; the stop flag is
// already set.
void wake_relay_waiters(SharedRelay& shared_relay);

}  // namespace lan_hub
