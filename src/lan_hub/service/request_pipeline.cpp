#include "lan_hub/service/request_pipeline.hpp"

#include <array>

#include "lan_hub/sealing/envelope.hpp"
#include "lan_hub/service/hub_routes.hpp"
#include "lan_hub/service/last_seen.hpp"
#include "lan_hub/sealing/replay_cache.hpp"

namespace lan_hub {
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

Json ping_object(const HubShared& shared) {
  Json ping = Json::object();
  ping["app"] = "vureruru";
  ping["branch"] = shared.branch_hash;
  ping["hub"] = shared.hub_id;
  ping["time"] = shared.now_ms();
  ping["v"] = 1;
  return ping;
}

// Steps from the declared length to the sealed reply of one POST to a route.
void serve_sealed(HubRequest& request, HubShared& shared, const HubRoute& route) {
  if (auto declared = request.content_length(); declared && *declared > kMaxRequestBody) {
    return reply_hub_error(shared, request, 413, "too_large");
  }
  auto body = request.take_body();
  if (!body) {
    const bool too_large = body.error() == HubRequest::BodyError::TooLarge;
    return reply_hub_error(shared, request, too_large ? 413 : 400, too_large ? "too_large" : "bad_request");
  }
  auto envelope = read_envelope(*body);
  if (!envelope || !is_valid_hub_id(envelope->d)) return reply_hub_error(shared, request, 400, "bad_request");
  auto nonce = decode_nonce(envelope->n);
  if (!nonce) return reply_hub_error(shared, request, 400, "bad_request");

  // Needs no key: a device whose clock is off learns the hub's time first.
  const std::int64_t now = shared.now_ms();
  if (!within_clock_window(envelope->ts, now)) return reply_hub_error(shared, request, 401, "clock");

  const SecretKey key = shared.device_keys.request_key(route.path, envelope->d);
  auto plain = open_envelope(key, route.path, *envelope);
  if (!plain) return reply_hub_error(shared, request, 401, "auth");

  const ReplayCheck replay = check_replay(*shared.replay.lock(), envelope->d, *nonce, now);
  if (replay == ReplayCheck::Replay) return reply_hub_error(shared, request, 409, "replay");
  if (replay == ReplayCheck::Full) return reply_hub_error(shared, request, 503, "busy");

  if (route.marks_seen) note_device_seen(shared, envelope->d, now);

  auto parsed = support::parse_json_noting_repeats(*plain);
  if (!parsed) return reply_hub_error(shared, request, 400, "bad_request");

  Json reply = route.handler(shared, *parsed, envelope->d);
  reply["re"] = envelope->n;
  reply["hub_time"] = shared.now_ms();
  const Envelope sealed =
      seal_envelope(key, route.path, envelope->d, shared.now_ms(), support::dump_compact(reply));
  request.respond(200, kReplyHeaders, envelope_text(sealed));
}

}  // namespace

std::string_view request_path(std::string_view target) noexcept { return target.substr(0, target.find('?')); }

bool reads_body(std::string_view method, std::string_view target) {
  return method == "POST" && find_route(request_path(target)) != nullptr;
}

void reply_json(HubRequest& request, unsigned status, const Json& value) {
  request.respond(status, kReplyHeaders, status == 204 ? std::string() : support::dump_compact(value));
}

void reply_hub_error(HubShared& shared, HubRequest& request, unsigned status, std::string_view code) {
  shared.refused.fetch_add(1);
  Json error = Json::object();
  error["error"] = code;
  if (code == "clock") error["hub_time"] = shared.now_ms();
  reply_json(request, status, error);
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

}  // namespace lan_hub
