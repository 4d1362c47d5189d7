#pragma once
// One request that the hub's thread took off the server's queue: its head is
// parsed, its body not yet read. The taker reads the body if it wants it and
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
  // Reads the body, refusing one of more than `limit` bytes. A client that
  // asked for "100-continue" gets the interim answer first. The connection
  // waits at most the body time-out for each piece of the body.
  std::expected<std::string, BodyError> read_body(std::size_t limit);

  // The next reply writes only what the connection takes at once, so the
  // thread that sends it never waits for a slow client.
  void send_without_waiting() noexcept;

  // Sends the one reply: the status, `headers` in their order, then the
  // length header (and "Connection: close" when the connection ends). The
  // connection stays open for the next request only when both sides want it
  // and the request's body was read to its end. A failure to send is ignored.
  void respond(unsigned status, std::span<const HttpHeader> headers, std::string_view body);

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lan_hub
