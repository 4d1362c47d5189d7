#pragma once
// The thread "lan-hub": takes request heads off the server's queue and gives
// each its own thread "lan-hub-req", at most 48 at once.

#include <chrono>
#include <cstdint>
#include <memory>

#include "lan_hub/server/hub_server.hpp"
#include "lan_hub/service/hub_shared.hpp"

namespace lan_hub {

inline constexpr std::uint64_t kMaxRequestThreads = 48;
// How long one wait for a request lasts before the stop flag is read again.
inline constexpr std::chrono::milliseconds kAcceptWait{500};

// The body of "lan-hub": runs the accept loop.
void hub_thread_main(std::shared_ptr<HubShared> shared, std::shared_ptr<HubServer> server);

// Ends when the stop flag is set or the server's listener failed, once every
// request thread it started has ended. A request beyond the 48th running one
// is answered 503 "busy" on this thread.
void hub_accept_loop(const std::shared_ptr<HubShared>& shared, HubServer& server);

}  // namespace lan_hub
