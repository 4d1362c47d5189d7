#include "lan_hub/server/hub_request.hpp"

#include <sys/socket.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/serializer.hpp>
#include <cerrno>

#include "lan_hub/server/server_core.hpp"

namespace lan_hub {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view view(std::string_view text) { return {text.data(), text.size()}; }

// The reply's bytes as Beast writes them; the head alone for `head_only`.
std::string reply_bytes(http::response<http::string_body>& reply, bool head_only, boost::system::error_code& ec) {
  http::response_serializer<http::string_body> serializer(reply);
  serializer.split(head_only);
  std::string bytes;
  while (!(head_only ? serializer.is_header_done() : serializer.is_done())) {
    std::size_t size = 0;
    serializer.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
        size += buffer.size();
      }
    });
    if (ec) return {};
    serializer.consume(size);
  }
  return bytes;
}

// Sends what the socket takes at once: the count sent, or nothing once the
// client is gone.
std::optional<std::size_t> send_at_once(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a signal.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    break;
  }
  return sent;
}

}  // namespace

HubRequest::HubRequest(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
HubRequest::HubRequest(HubRequest&&) noexcept = default;
HubRequest& HubRequest::operator=(HubRequest&&) noexcept = default;

HubRequest::~HubRequest() {
  if (!state_ || state_->answered) return;
  respond(500, {}, {});
}

std::string_view HubRequest::method() const noexcept { return view(state_->parser->get().method_string()); }

std::string_view HubRequest::target() const noexcept { return view(state_->parser->get().target()); }

std::optional<std::uint64_t> HubRequest::content_length() const noexcept {
  const auto length = state_->parser->content_length();
  if (!length) return std::nullopt;
  return *length;
}

std::expected<std::string, HubRequest::BodyError> HubRequest::take_body() {
  using Body = State::Body;
  if (state_->body == Body::Unread && state_->parser->is_done()) state_->body = Body::Read;
  switch (state_->body) {
    case Body::Read:
      return std::move(state_->parser->get().body());
    case Body::TooLarge:
      // The rest of the body stays unread: the reply closes the connection.
      return std::unexpected(BodyError::TooLarge);
    case Body::Unread:
    case Body::Failed:
      break;
  }
  return std::unexpected(BodyError::Unreadable);
}

void HubRequest::respond(unsigned status, std::span<const HttpHeader> headers, std::string_view body) {
  state_->answered = true;
  const auto deadline = std::chrono::steady_clock::now() + state_->limits.write_timeout;
  const auto& head = state_->parser->get();
  http::response<http::string_body> reply;
  reply.version(head.version());
  reply.result(status);
  for (const HttpHeader& header : headers) reply.insert(view(header.name), view(header.value));
  // A 204 carries neither a body nor a length.
  if (status != 204) {
    reply.body() = body;
    reply.prepare_payload();
  }
  using Body = State::Body;
  // A reply sent without reading the declared body, or after a failed read,
  // ends the connection: what follows on it is not the start of a request.
  const bool keep = head.keep_alive() && state_->parser->is_done() && state_->body != Body::Failed;
  reply.keep_alive(keep);

  boost::system::error_code ec;
  // A reply to HEAD tells the length of its body without sending it.
  std::string bytes = reply_bytes(reply, head.method() == http::verb::head, ec);
  if (ec) return;
  const auto sent = send_at_once(state_->fd.get(), bytes);
  if (!sent) return;
  bytes.erase(0, *sent);
  const bool body_left = state_->body != Body::Failed && !state_->parser->is_done();
  const AfterReply after = keep ? AfterReply::ReadNext : body_left ? AfterReply::Linger : AfterReply::Close;
  if (bytes.empty() && after == AfterReply::Close) return;
  if (auto core = state_->slot.core()) core->finish_reply(std::move(state_), std::move(bytes), deadline, after);
}

}  // namespace lan_hub
