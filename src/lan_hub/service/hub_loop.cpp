#include "lan_hub/service/hub_loop.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "framework/core/thread.hpp"
#include "lan_hub/service/request_pipeline.hpp"

namespace lan_hub {
namespace {

// The request threads one accept loop started. Each is joined once its
// request is done, and all of them before the loop returns, so that a
// stopped hub leaves no request running. (A thread still ending after the
// process began to exit would outlive the crypto library's exit-time
// cleanup, and the random generator it kept for its thread would leak.)
class RequestThreads {
 public:
  RequestThreads() = default;
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;
  ~RequestThreads() {
    for (auto& [id, thread] : running_) thread.join();
  }

  // False when the thread could not be started; the request went with it
  // and was answered 500 by the server.
  bool start(HubRequest request, std::shared_ptr<HubShared> shared) {
    const std::uint64_t id = next_id_++;
    auto started = fw::spawn_thread(fw::ThreadOptions{.name = "lan-hub-req"},
                                    [this, id, request = std::move(request), shared = std::move(shared)]() mutable {
                                      handle_hub_request(request, *shared);
                                      std::lock_guard lock(mutex_);
                                      done_.push_back(id);
                                    });
    if (!started) return false;
    running_.emplace(id, std::move(*started));
    return true;
  }

  void join_done() {
    std::vector<std::uint64_t> done;
    {
      std::lock_guard lock(mutex_);
      done.swap(done_);
    }
    for (const std::uint64_t id : done) {
      auto found = running_.find(id);
      found->second.join();
      running_.erase(found);
    }
  }

 private:
  // The loop's thread only.
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, fw::ThreadHandle> running_;

  std::mutex mutex_;
  std::vector<std::uint64_t> done_;  // under mutex_
};

}  // namespace

void hub_thread_main(std::shared_ptr<HubShared> shared, std::shared_ptr<HubServer> server) {
  hub_accept_loop(shared, *server);
}

void hub_accept_loop(const std::shared_ptr<HubShared>& shared, HubServer& server) {
  RequestThreads threads;
  while (!shared->stop.load()) {
    threads.join_done();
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
    if (!threads.start(std::move(request), shared)) shared->running_requests.fetch_sub(1);
  }
}

}  // namespace lan_hub
