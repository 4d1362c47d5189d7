#pragma once
// The floor revision: a counter the page raises when the floor's data
// changed, and the long poll "/v1/watch" by which devices learn of it.

#include <cstdint>

#include "lan_hub/relay/rpc_relay.hpp"

namespace lan_hub {

// POST "/v1/watch": {"rev": n} as soon as the revision differs from the
// request's "since", at the request's "wait" (at most 20 s), or when the hub
// stops. Unreadable values count as 0.
support::Json handle_watch(SharedRelay& shared_relay, const support::Json& request);

// The body of `lan_hub_touch` once the hub is reached: raises the revision,
// wakes the watchers and gives the new revision.
std::uint64_t touch_floor(SharedRelay& shared_relay);

}  // namespace lan_hub
