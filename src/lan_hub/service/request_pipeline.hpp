#pragma once
// The way of every device request, from its accept to its answer; the steps
// are listed in order at the top of request_pipeline.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "lan_hub/server/hub_request.hpp"
#include "lan_hub/server/hub_server.hpp"
#include "lan_hub/service/hub_shared.hpp"

namespace lan_hub {

// The largest request body the hub reads.
inline constexpr std::size_t kMaxRequestBody = 262144;
inline constexpr std::uint64_t kMaxRequestThreads = 48;
// How long one wait for a request lasts before the stop flag is read again.
inline constexpr std::chrono::milliseconds kAcceptWait{500};

// The target up to its first "?", nothing decoded.
std::string_view request_path(std::string_view target) noexcept;

// Whether the router reads the body of a request with this method and
// target (the server reads it before the request is queued).
bool reads_body(std::string_view method, std::string_view target);

// The body of the thread "lan-hub": takes request heads off the server's
// queue and gives each its own thread "lan-hub-req", at most 48 at once; a
// request beyond the 48th running one is answered 503 "busy" on this thread.
// Ends when the stop flag is set or the server's listener failed, once every
// request thread it started has ended.
void hub_accept_loop(const std::shared_ptr<HubShared>& shared, HubServer& server);

// Routes and answers one request, then lowers the running request count.
void handle_hub_request(HubRequest& request, HubShared& shared);

// `value` as compact JSON with `status` and the hub's six fixed headers; a
// 204 goes without a body.
void reply_json(HubRequest& request, unsigned status, const Json& value);

// {"error": code}, with "hub_time" for "clock"; counted in `refused`.
void reply_hub_error(HubShared& shared, HubRequest& request, unsigned status, std::string_view code);

}  // namespace lan_hub
