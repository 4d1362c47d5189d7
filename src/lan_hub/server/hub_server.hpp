#pragma once
// The kitchen hub's HTTP/1.1 server: one listening socket and one thread,
// "lan-hub-accept", that accepts connections and reads request heads, and
// the bodies the hub wants, under time-outs and byte bounds. Each request
// waits in a queue until the hub's thread takes it (`next_request`); its
// reply is then the taker's, who sends what the connection takes at once and
// leaves the rest to the accept thread. A connection's next request is read
// only once its reply is written. Bodies are read before a request is queued
// and the rest of a reply after its taker is done, so a client that sends
// its body slowly, or does not read its replies, holds a connection, never
// one of the hub's request threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lan_hub/server/hub_request.hpp"

namespace lan_hub {

// Time-outs and the connection cap. Slow or silent clients are cut, so that
// they can hold neither the request threads nor the connection slots.
struct HubServerLimits {
  // From the first byte of a head (or from the accept) to its end.
  std::chrono::milliseconds head_timeout{10'000};
  // The longest pause while a body arrives.
  std::chrono::milliseconds body_idle_timeout{10'000};
  // From the end of a head to the end of its body, however steadily it
  // arrives: a LAN client sends the largest body in well under a second.
  std::chrono::milliseconds body_timeout{10'000};
  // From the start of a reply to its last byte; a client that has not
  // taken it by then is cut with a reset.
  std::chrono::milliseconds write_timeout{30'000};
  // A kept-alive connection waiting for its next request.
  std::chrono::milliseconds keep_alive_timeout{30'000};
  // Open connections, wherever they are; more wait in the listen backlog.
  std::size_t max_connections = 256;
};

// Which requests have their body read before they are queued: those that
// `wanted` names (by method and target) and that declare no length above
// `limit`. A body is refused as too large past `limit` bytes, or once the
// bytes after the head (chunk sizes, extensions and trailers included) pass
// `limit` plus kBodyFraming.
struct BodyReading {
  std::function<bool(std::string_view method, std::string_view target)> wanted;
  std::size_t limit = 0;
};
inline constexpr std::size_t kBodyFraming = 65536;

class ServerCore;

class HubServer {
 public:
  // Binds `address`:`port` (0: the system picks a free port) with address
  // reuse and a backlog of 128, and starts accepting. The error is the
  // system's description of the failure.
  static std::expected<std::shared_ptr<HubServer>, std::string> listen(const std::string& address, std::uint16_t port,
                                                                       const HubServerLimits& limits,
                                                                       BodyReading reading);
  HubServer(const HubServer&) = delete;
  HubServer& operator=(const HubServer&) = delete;
  // Closes the listener and every connection that has not been taken or
  // whose reply is still being written.
  ~HubServer();

  // The port actually listened on.
  std::uint16_t bound_port() const noexcept;
  // Replies waiting for clients that do not take them, each until it is
  // taken or its write time is up.
  std::size_t waiting_replies() const noexcept;

  struct ListenerFailed {};
  // The next request head, waiting up to `wait`; nothing when the wait ran
  // out or the server was unblocked; ListenerFailed once the listener broke,
  // after which no request comes any more.
  std::expected<std::optional<HubRequest>, ListenerFailed> next_request(std::chrono::milliseconds wait);

  // Stops listening and makes every wait for a request return at once, now
  // and later.
  void unblock();

 private:
  explicit HubServer(std::shared_ptr<ServerCore> core) noexcept;
  std::shared_ptr<ServerCore> core_;
};

}  // namespace lan_hub
