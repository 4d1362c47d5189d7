// Requests to the hub as a client sends them, through the server's own head
// and body reading and the router, over loopback. The first byte picks the
// mode:
// - even: the rest is the raw request. Whatever it is, the hub sends exactly
//   one well-formed reply with one of its statuses (or closes on a head it
//   cannot parse), with a JSON body where a body is due.
// - odd: the next byte picks a route, the rest is a plaintext that a device
//   seals correctly. The reply is 200 and opens to an object that names the
//   request's nonce exactly when the plaintext is JSON; otherwise 400.
// The hub is stopping, so long polls and relay calls answer at once. The
// device is paired for user 1, and a floor with a pass key is set.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "fuzz_check.hpp"
#include "lan_hub/hub_time.hpp"
#include "lan_hub/relay/paired_devices.hpp"
#include "lan_hub/sealing/envelope.hpp"
#include "lan_hub/server/hub_server.hpp"
#include "lan_hub/service/request_pipeline.hpp"
#include "loopback_client.hpp"
#include "support/base64.hpp"
#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace {

constexpr std::array<std::string_view, 5> kRoutes{"/v1/feed", "/v1/board", "/v1/bump", "/v1/watch", "/v1/rpc"};

const lan_hub::SecretKey& hub_key() {
  static const lan_hub::SecretKey key = [] {
    std::array<std::uint8_t, lan_hub::kKeyLength> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + 3);
    return lan_hub::SecretKey(bytes);
  }();
  return key;
}

lan_hub::HubShared& stopping_hub() {
  static lan_hub::HubShared* shared = [] {
    lan_hub::HubSettings settings;
    settings.hub_id = "hub";
    settings.branch_hash = "0123456789abcdef";
    settings.hub_key = hub_key();
    settings.board = lan_hub::fresh_hub_board("0123456789abcdef");
    auto* hub = new lan_hub::HubShared(std::move(settings));
    hub->stop = true;
    lan_hub::FloorAuth floor;
    floor.pass_key = support::base64_encode(std::string(lan_hub::kKeyLength, 'p'));
    floor.members = {{1, "Fuzz", {"all"}}};
    lan_hub::set_hub_peers(hub->relay, {{"fuzz-dev", 1, {}, "F", "Fuzz"}}, floor);
    return hub;
  }();
  return *shared;
}

struct Reply {
  int status = 0;
  std::string body;
};

// A fresh server for each input, so that nothing one input left queued or
// open reaches the next.
std::shared_ptr<lan_hub::HubServer> listen() {
  lan_hub::HubServerLimits limits;
  limits.head_timeout = limits.body_idle_timeout = limits.body_timeout = std::chrono::milliseconds(1000);
  limits.write_timeout = std::chrono::milliseconds(1000);
  auto server = lan_hub::HubServer::listen("127.0.0.1", 0, limits,
                                           lan_hub::BodyReading{&lan_hub::reads_body, lan_hub::kMaxRequestBody});
  fuzz::check(server.has_value(), "the server listens on loopback");
  return *server;
}

// True once the server closed the client's connection.
bool closed(int fd) {
  pollfd entry{fd, POLLIN, 0};
  if (fuzz::poll_through_signals(&entry, 1, 0) <= 0) return false;
  char byte;
  ssize_t n;
  while ((n = ::recv(fd, &byte, 1, MSG_PEEK)) < 0 && errno == EINTR) {
  }
  return n <= 0;
}

// The hub either queues a request or closes the connection; the wait for
// the queue ends at once in both cases: a thread watches the client's
// socket and unblocks the server when the hub closed it. One thread serves
// every input, and lives as long as the process.
class HangupWatch {
 public:
  HangupWatch() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    fuzz::check(wake_.is_open(), "the watch has its wake-up");
    std::thread([this] { run(); }).detach();
  }

  // Watches `client` until `stop`; unblocks `server` once the hub closed it.
  void start(int client, lan_hub::HubServer& server) {
    std::lock_guard lock(mutex_);
    client_ = client;
    server_ = &server;
    phase_ = Phase::Watching;
    changed_.notify_all();
  }

  // Returns once the watch no longer touches the client or the server.
  void stop() {
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return phase_ == Phase::Done; });
    // The watch may have ended on the hub's close before the wake-up came.
    std::uint64_t count;
    while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    server_ = nullptr;
    phase_ = Phase::Idle;
  }

 private:
  enum class Phase { Idle, Watching, Done };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return phase_ == Phase::Watching; });
      const int client = client_;
      lock.unlock();
      const bool hung_up = fuzz::wait_for_hangup(client, wake_.get());
      lock.lock();
      if (hung_up) server_->unblock();
      phase_ = Phase::Done;
      changed_.notify_all();
    }
  }

  support::UniqueFd wake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int client_ = -1;                       // under mutex_
  lan_hub::HubServer* server_ = nullptr;  // under mutex_
  Phase phase_ = Phase::Idle;             // under mutex_
};

HangupWatch& hangup_watch() {
  static auto* watch = new HangupWatch;
  return *watch;
}

// Sends `request` from the client's end, lets the hub read and answer it,
// and reads the reply back; nothing when the hub closed without one.
std::optional<Reply> serve(std::string_view request, std::string& head_method) {
  auto server = listen();
  support::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The whole input fits the send buffer, whether or not the hub reads it.
  const int buffer_size = 1 << 18;
  ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  fuzz::check(client.is_open() && fuzz::connect_loopback(client.get(), server->bound_port()), "the client connects");
  fuzz::check(fuzz::send_all(client.get(), request), "the request fits the socket buffers");
  ::shutdown(client.get(), SHUT_WR);

  std::optional<lan_hub::HubRequest> taken;
  hangup_watch().start(client.get(), *server);
  while (!taken) {
    auto next = server->next_request(std::chrono::seconds(1));
    fuzz::check(next.has_value(), "the listener keeps working");
    if (*next) {
      taken.emplace(std::move(**next));
    } else if (closed(client.get())) {
      hangup_watch().stop();
      return std::nullopt;
    }
  }
  hangup_watch().stop();
  lan_hub::HubShared& shared = stopping_hub();
  // Every input starts from a hub that remembers no message: a full replay
  // cache would refuse the sealed ones as busy.
  *shared.replay.lock() = {};
  head_method = std::string(taken->method());
  shared.running_requests.fetch_add(1);
  lan_hub::handle_hub_request(*taken, shared);
  taken.reset();
  fuzz::check(shared.running_requests.load() == 0, "the running count is lowered again");
  // The reply is in the client's buffer; the server goes, and with it the
  // connection.
  server.reset();

  std::string bytes = fuzz::read_to_end(client.get());
  // The interim answer to "100-continue" comes before the reply.
  const std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
  if (bytes.starts_with(interim)) bytes.erase(0, interim.size());
  const std::size_t head_end = bytes.find("\r\n\r\n");
  fuzz::check(head_end != std::string::npos && bytes.starts_with("HTTP/1."), "a reply has a head");
  Reply reply;
  reply.status = std::stoi(bytes.substr(9, 3));
  reply.body = bytes.substr(head_end + 4);
  return reply;
}

void check_raw(std::string_view request) {
  std::string method;
  auto reply = serve(request, method);
  if (!reply) return;
  static const std::set<int> kStatuses{200, 204, 400, 401, 404, 409, 413, 503};
  fuzz::check(kStatuses.contains(reply->status), "one of the hub's statuses");
  if (reply->status == 204 || method == "HEAD") {
    fuzz::check(reply->body.empty(), "no body after a 204 or for HEAD");
    return;
  }
  auto body = support::parse_json(reply->body);
  fuzz::check(body && body->is_object(), "the body is a JSON object");
  if (reply->status != 200) fuzz::check(body->contains("error"), "a refusal names its error");
}

void check_sealed(std::string_view rest) {
  if (rest.empty()) return;
  const std::string_view path = kRoutes[static_cast<unsigned char>(rest[0]) % kRoutes.size()];
  const std::string_view plain = rest.substr(1);
  const lan_hub::SecretKey key = lan_hub::request_key(hub_key(), path, "fuzz-dev");
  const lan_hub::Envelope sealed = lan_hub::seal_request(key, path, "fuzz-dev", lan_hub::now_unix_ms(), plain);
  const std::string body = support::dump_compact(lan_hub::write_envelope(sealed));
  const std::string request = "POST " + std::string(path) + "?q HTTP/1.1\r\nHost: hub\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string method;
  auto reply = serve(request, method);
  fuzz::check(reply.has_value(), "a well-formed request is answered");
  const bool is_json = support::parse_json_noting_repeats(plain).has_value();
  if (!is_json) {
    fuzz::check(reply->status == 400, "a plaintext that is no JSON is a bad request");
    return;
  }
  fuzz::check(reply->status == 200, "a sealed JSON request is answered 200");
  auto envelope = lan_hub::read_envelope(reply->body);
  fuzz::check(envelope.has_value(), "the reply is an envelope");
  auto opened = lan_hub::open_answer(key, path, *envelope);
  fuzz::check(opened.has_value(), "the reply opens with the device's key");
  auto answer = support::parse_json(*opened);
  fuzz::check(answer && answer->is_object() && answer->value("re", "") == sealed.n, "the reply names the nonce");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // Inputs beyond the socket buffers would only test the buffers.
  if (size == 0 || size > 65536) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_raw(rest);
  } else {
    check_sealed(rest);
  }
  return 0;
}
