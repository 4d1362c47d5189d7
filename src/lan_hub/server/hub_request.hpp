#pragma once
// One request that the hub's thread took off the server's queue: its head is
// parsed, and its body read when the server was told to read it. The taker
// sends exactly one reply; the connection then waits for its next request or
// is closed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lan_hub {

struct HttpHeader {
  std::string_view name;
  std::string_view value;
};

class HubRequest {
 public:
  struct State;  // the connection, the parsed head and the bytes read after it

  explicit HubRequest(std::unique_ptr<State> state) noexcept;
  HubRequest(HubRequest&&) noexcept;
  HubRequest& operator=(HubRequest&&) noexcept;
  // A request released without a reply is answered 500 with an empty body.
  ~HubRequest();

  std::string_view method() const noexcept;
  // The request target exactly as sent: nothing decoded.
  std::string_view target() const noexcept;
  // The declared body length (Content-Length), when there is one.
  std::optional<std::uint64_t> content_length() const noexcept;

  enum class BodyError { TooLarge, Unreadable };
  // The body, read by the server before the request was queued (a client
  // that asked for "100-continue" got the interim answer when that reading
  // began). TooLarge past the server's bound; Unreadable when the client
  // broke off, sent it too slowly or malformed, or when it was not read.
  std::expected<std::string, BodyError> take_body();

  // Sends the one reply: the status, `headers` in their order, then the
  // length header (and "Connection: close" when the connection ends). The
  // connection stays open for the next request only when both sides want it
  // and the request's body was read to its end. A failure to send is ignored.
  // Never waits for the client: what the connection does not take at once
  // is written by the server's connection thread within the write time-out,
  // and the connection's next request is read only after that.
  void respond(unsigned status, std::span<const HttpHeader> headers, std::string_view body);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lan_hub
