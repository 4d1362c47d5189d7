#include "lan_hub/service/request_pipeline.hpp"

// The way of one device request, step by step:
//
//  1. Accept, head, body (server/hub_server.cpp, HeadReader): the thread
//     "lan-hub-accept" accepts the connection (at most 256 open at once),
//     reads its head (at most 8 KiB, within 10 s) and, for a POST to a route
//     whose declared length is at most kMaxRequestBody, its body (no pause
//     over 10 s, the whole body within 10 s, its framing bounded), then
//     queues the request. A head that is malformed, too large or too slow
//     closes the connection.
//  2. Take (hub_accept_loop): the thread "lan-hub" takes the request off the
//     queue; past 48 running requests it answers 503 "busy" itself, without
//     waiting for the client.
//  3. Route (handle_hub_request), on the request's own thread "lan-hub-req":
//     GET "/v1/ping", OPTIONS, and 404 "not_found" for anything but a POST to
//     a route of service/hub_routes.cpp.
//  4. Checks (serve_sealed), in this order: declared length (413), body (413
//     or 400), envelope and device id (400), nonce (400), clock (401
//     "clock"), key (401 "auth"), replay (409 "replay", or 503 "busy" when
//     the cache is full), last seen, JSON (400).
//  5. Handler: the route's, with the decrypted request and the device id.
//  6. Sealed reply (serve_sealed, then HubRequest::respond in
//     server/hub_request.cpp): "re" and "hub_time" added, sealed with the
//     request's key and sent as far as the connection takes it at once; the
//     thread "lan-hub-accept" writes the rest within 30 s (or cuts the
//     client), and only then waits for the connection's next request, or
//     closes it. No request thread waits for a client.

#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "framework/core/thread.hpp"
#include "lan_hub/protocol.hpp"
#include "lan_hub/sealing/envelope.hpp"
#include "lan_hub/sealing/replay_cache.hpp"
#include "lan_hub/service/hub_routes.hpp"
#include "lan_hub/service/last_seen.hpp"

namespace lan_hub {

// The answers that every step may give.

namespace {

constexpr bool is_token_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A header made of two constant texts; a malformed one stops the build.
consteval HttpHeader static_header(std::string_view name, std::string_view value) {
  if (name.empty()) throw "static header";
  for (const char c : name) {
    if (!is_token_char(c)) throw "static header";
  }
  for (const char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') throw "static header";
  }
  return {name, value};
}

// In this order on every reply; the server adds only the length (and the
// close) of its own.
constexpr std::array kReplyHeaders{
    static_header("Content-Type", "application/json"),
    static_header("Cache-Control", "no-store"),
    static_header("Access-Control-Allow-Origin", "*"),
    static_header("Access-Control-Allow-Headers", "content-type"),
    static_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS"),
    static_header("Access-Control-Allow-Private-Network", "true"),
};

}  // namespace

void reply_json(HubRequest& request, unsigned status, const Json& value) {
  request.respond(status, kReplyHeaders, status == 204 ? std::string() : support::dump_compact(value));
}

void reply_hub_error(HubShared& shared, HubRequest& request, unsigned status, std::string_view code) {
  shared.refused.fetch_add(1);
  Json error = Json::object();
  error["error"] = code;
  if (code == kClockError) error["hub_time"] = shared.now_ms();
  reply_json(request, status, error);
}

// The way.

namespace {

Json ping_object(const HubShared& shared);
void serve_sealed(HubRequest& request, HubShared& shared, const HubRoute& route);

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

// Step 2.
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
      reply_hub_error(*shared, request, 503, kBusy);
      continue;
    }
    if (!threads.start(std::move(request), shared)) shared->running_requests.fetch_sub(1);
  }
}

// Step 3.
std::string_view request_path(std::string_view target) noexcept { return target.substr(0, target.find('?')); }

bool reads_body(std::string_view method, std::string_view target) {
  return method == "POST" && find_route(request_path(target)) != nullptr;
}

void handle_hub_request(HubRequest& request, HubShared& shared) {
  struct Done {
    HubShared& shared;
    ~Done() { shared.running_requests.fetch_sub(1); }
  } done{shared};
  shared.requests.fetch_add(1);

  const std::string_view method = request.method();
  const std::string_view path = request_path(request.target());
  if (method == "GET" && path == "/v1/ping") return reply_json(request, 200, ping_object(shared));
  if (method == "OPTIONS") return reply_json(request, 204, Json());
  const HubRoute* route = method == "POST" ? find_route(path) : nullptr;
  if (route == nullptr) return reply_hub_error(shared, request, 404, "not_found");
  serve_sealed(request, shared, *route);
}

namespace {

Json ping_object(const HubShared& shared) {
  Json ping = Json::object();
  ping["app"] = kProtocolName;
  ping["branch"] = shared.branch_hash;
  ping["hub"] = shared.hub_id;
  ping["time"] = shared.now_ms();
  ping["v"] = 1;
  return ping;
}

// Steps 4 to 6, from the declared length to the sealed reply of one POST to
// a route.
void serve_sealed(HubRequest& request, HubShared& shared, const HubRoute& route) {
  if (auto declared = request.content_length(); declared && *declared > kMaxRequestBody) {
    return reply_hub_error(shared, request, 413, kTooLarge);
  }
  auto body = request.take_body();
  if (!body) {
    const bool too_large = body.error() == HubRequest::BodyError::TooLarge;
    return reply_hub_error(shared, request, too_large ? 413 : 400, too_large ? kTooLarge : kBadRequest);
  }
  auto envelope = read_envelope(*body);
  if (!envelope || !is_valid_hub_id(envelope->d)) return reply_hub_error(shared, request, 400, kBadRequest);
  auto nonce = decode_nonce(envelope->n);
  if (!nonce) return reply_hub_error(shared, request, 400, kBadRequest);

  // Needs no key: a device whose clock is off learns the hub's time first.
  const std::int64_t now = shared.now_ms();
  if (!within_clock_window(envelope->ts, now)) return reply_hub_error(shared, request, 401, kClockError);

  const SecretKey key = shared.device_keys.request_key(route.path, envelope->d);
  auto plain = open_envelope(key, route.path, *envelope);
  if (!plain) return reply_hub_error(shared, request, 401, "auth");

  const ReplayCheck replay = check_replay(*shared.replay.lock(), envelope->d, *nonce, now);
  if (replay == ReplayCheck::Replay) return reply_hub_error(shared, request, 409, "replay");
  if (replay == ReplayCheck::Full) return reply_hub_error(shared, request, 503, kBusy);

  if (route.marks_seen) note_device_seen(shared, envelope->d, now);

  auto parsed = support::parse_json_noting_repeats(*plain);
  if (!parsed) return reply_hub_error(shared, request, 400, kBadRequest);

  Json reply = route.handler(shared, *parsed, envelope->d);
  reply["re"] = envelope->n;
  reply["hub_time"] = shared.now_ms();
  const Envelope sealed =
      seal_envelope(key, route.path, envelope->d, shared.now_ms(), support::dump_compact(reply));
  request.respond(200, kReplyHeaders, envelope_text(sealed));
}

}  // namespace

}  // namespace lan_hub
