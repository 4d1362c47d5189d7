#pragma once
// The hub's router: every request taken off the server's queue is answered
// here, and every encrypted request passes the same checks in the same order
// (size, body, envelope, clock, key, replay, last seen, JSON) before its
// handler sees it; the handler's reply goes back sealed.

#include <cstddef>
#include <string_view>

#include "lan_hub/server/hub_request.hpp"
#include "lan_hub/service/hub_shared.hpp"

namespace lan_hub {

// The largest request body the hub reads.
inline constexpr std::size_t kMaxRequestBody = 262144;

// The target up to its first "?", nothing decoded.
std::string_view request_path(std::string_view target) noexcept;

// Whether the router reads the body of a request with this method and
// target (the server reads it before the request is queued).
bool reads_body(std::string_view method, std::string_view target);

// `value` as compact JSON with `status` and the hub's six fixed headers; a
// 204 goes without a body.
void reply_json(HubRequest& request, unsigned status, const Json& value);

// {"error": code}, with "hub_time" for "clock"; counted in `refused`.
void reply_hub_error(HubShared& shared, HubRequest& request, unsigned status, std::string_view code);

// Routes and answers one request, then lowers the running request count.
void handle_hub_request(HubRequest& request, HubShared& shared);

}  // namespace lan_hub
