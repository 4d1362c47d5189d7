#include "lan_hub/server/hub_request.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "lan_hub/server/server_core.hpp"
#include "lan_hub/server/timed_socket.hpp"

namespace lan_hub {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }
beast::string_view view(std::string_view text) { return {text.data(), text.size()}; }

// A reply sent without reading the declared body, or after a failed read,
// ends the connection: what follows on it is not the start of a request.
void close_after_reply(std::unique_ptr<HubRequest::State> state) {
  using Body = HubRequest::State::Body;
  const bool body_left = state->body != Body::Failed && !state->parser->is_done();
  if (!body_left) return;
  if (auto core = state->slot.core()) core->linger(std::move(state->fd), std::move(state->slot));
}

}  // namespace

HubRequest::HubRequest(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
HubRequest::HubRequest(HubRequest&&) noexcept = default;
HubRequest& HubRequest::operator=(HubRequest&&) noexcept = default;

HubRequest::~HubRequest() {
  if (!state_ || state_->answered) return;
  send_without_waiting();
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

void HubRequest::send_without_waiting() noexcept { state_->without_waiting = true; }

void HubRequest::respond(unsigned status, std::span<const HttpHeader> headers, std::string_view body) {
  state_->answered = true;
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
  const bool keep = head.keep_alive() && state_->parser->is_done() && state_->body != State::Body::Failed;
  reply.keep_alive(keep);

  TimedSocket socket(state_->fd.get(), state_->halt ? state_->halt->get() : -1);
  const auto now = std::chrono::steady_clock::now();
  socket.set_write_deadline(state_->without_waiting ? now : now + state_->limits.write_timeout);
  boost::system::error_code ec;
  http::response_serializer<http::string_body> serializer(reply);
  // A reply to HEAD tells the length of its body without sending it.
  if (head.method() == http::verb::head) {
    http::write_header(socket, serializer, ec);
  } else {
    http::write(socket, serializer, ec);
  }
  if (ec) return;
  if (keep) {
    if (auto core = state_->slot.core()) core->keep_alive(std::move(state_));
    return;
  }
  close_after_reply(std::move(state_));
}

}  // namespace lan_hub
