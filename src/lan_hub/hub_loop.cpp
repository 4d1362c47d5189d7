#include "lan_hub/hub_loop.hpp"

#include "framework/core/thread.hpp"
#include "lan_hub/request_pipeline.hpp"

namespace lan_hub {

void hub_thread_main(std::shared_ptr<HubShared> shared, std::shared_ptr<HubServer> server) {
  hub_accept_loop(shared, *server);
}

void hub_accept_loop(const std::shared_ptr<HubShared>& shared, HubServer& server) {
  while (!shared->stop.load()) {
    auto next = server.next_request(kAcceptWait);
    if (!next) return;
    if (!*next) continue;
    HubRequest request = std::move(**next);
    if (shared->running_requests.fetch_add(1) >= kMaxRequestThreads) {
      shared->running_requests.fetch_sub(1);
      // This thread must not wait for a slow client.
      request.send_without_waiting();
      reply_hub_error(*shared, request, 503, "busy");
      continue;
    }
    auto started = fw::spawn_thread(fw::ThreadOptions{.name = "lan-hub-req"},
                                    [request = std::move(request), shared]() mutable {
                                      handle_hub_request(request, *shared);
                                    });
    // Not started: the request went with the thread's body and was answered
    // 500 by the server.
    if (!started) shared->running_requests.fetch_sub(1);
  }
}

}  // namespace lan_hub
