#include "lan_hub/server/hub_server.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>

#include "lan_hub/server/server_core.hpp"
#include "support/files.hpp"

namespace lan_hub {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kListenBacklog = 128;
constexpr std::size_t kHeadLimit = 8192;
// A kept-alive connection's first read: enough for a whole usual head.
constexpr std::size_t kFirstRead = 2048;
constexpr std::size_t kBodyRead = 65536;
// After a reply that left a body unread.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 1 << 20;
// Accept failures that pass (a peer gone, descriptors or memory short).
constexpr std::chrono::milliseconds kAcceptRetry{100};

bool accept_may_recover(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Reads away what a client still sends after a reply that closed the
// connection, for a bounded time and amount, then closes it.
class Lingerer : public std::enable_shared_from_this<Lingerer> {
 public:
  Lingerer(tcp::socket socket, ConnectionSlot slot) : stream_(std::move(socket)), slot_(std::move(slot)) {}

  void start() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    read();
  }

 private:
  void read() {
    stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      self->drained_ += n;
      if (!ec && self->drained_ < kLingerBytes) self->read();
    });
  }

  beast::tcp_stream stream_;
  ConnectionSlot slot_;
  std::array<char, 4096> sink_{};
  std::size_t drained_ = 0;
};

enum class BodyProgress { NeedMore, Done, TooLarge, Failed };

// Parses what `buffer` holds into the body. `received` counts every byte
// read after the head, so that neither chunk framing nor trailers can grow
// without end.
BodyProgress parse_body(RequestParser& parser, beast::flat_buffer& buffer, std::size_t received, std::size_t bound) {
  while (!parser.is_done()) {
    error_code ec;
    const std::size_t used = parser.put(buffer.data(), ec);
    buffer.consume(used);
    if (ec == beast::http::error::need_more) break;
    if (ec == beast::http::error::body_limit) return BodyProgress::TooLarge;
    if (ec) return BodyProgress::Failed;
    if (used == 0) break;
  }
  if (parser.is_done()) return BodyProgress::Done;
  return received > bound ? BodyProgress::TooLarge : BodyProgress::NeedMore;
}

}  // namespace

// One connection on the accept thread, from its accept (or its return after
// a kept-alive reply) until its head, and its body if the hub wants it, are
// read and the request is queued.
class HeadReader : public std::enable_shared_from_this<HeadReader> {
 public:
  HeadReader(ServerCore& core, tcp::socket socket, ConnectionSlot slot, beast::flat_buffer buffer)
      : core_(core),
        stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        buffer_(std::move(buffer)),
        slot_(std::move(slot)) {}

  void start_fresh() {
    stream_.expires_after(core_.limits().head_timeout);
    read_head();
  }

  // Waits up to the keep-alive time for the next request to begin; the
  // head time-out runs from its first byte.
  void start_kept_alive() {
    if (buffer_.size() > 0) return start_fresh();
    stream_.expires_after(core_.limits().keep_alive_timeout);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](const error_code& ec, std::size_t n) {
                              if (ec) return;
                              self->buffer_.commit(n);
                              self->start_fresh();
                            });
  }

 private:
  using Body = HubRequest::State::Body;

  void read_head() {
    parser_ = make_request_parser();
    beast::http::async_read_header(stream_, buffer_, *parser_,
                                   [self = shared_from_this()](const error_code& ec, std::size_t) {
                                     // A head that is malformed, too large or too slow closes the connection.
                                     if (!ec) self->after_head();
                                   });
  }

  // From the head on, a time-out cancels the operation instead of closing
  // the connection, so that the router can still refuse the request.
  void after_head() {
    stream_.expires_never();
    if (!core_.wants_body(*parser_)) return queue(Body::Unread);
    const auto& head = parser_->get();
    if (head.version() != 11 || !beast::iequals(head[beast::http::field::expect], "100-continue")) {
      return start_body();
    }
    continue_.emplace(beast::http::status::continue_, 11);
    limit_time(std::chrono::steady_clock::now() + core_.limits().write_timeout);
    beast::http::async_write(stream_.socket(), *continue_,
                             [self = shared_from_this()](const error_code& ec, std::size_t) {
                               self->timer_.cancel();
                               if (ec) return self->queue(Body::Failed);
                               self->start_body();
                             });
  }

  void start_body() {
    parser_->body_limit(core_.body_limit());
    parser_->eager(true);
    body_deadline_ = std::chrono::steady_clock::now() + core_.limits().body_timeout;
    received_ = buffer_.size();
    continue_body();
  }

  void continue_body() {
    switch (parse_body(*parser_, buffer_, received_, core_.body_limit() + kBodyFraming)) {
      case BodyProgress::Done:
        return queue(Body::Read);
      case BodyProgress::TooLarge:
        return queue(Body::TooLarge);
      case BodyProgress::Failed:
        return queue(Body::Failed);
      case BodyProgress::NeedMore:
        break;
    }
    limit_time(std::min(std::chrono::steady_clock::now() + core_.limits().body_idle_timeout, body_deadline_));
    stream_.socket().async_read_some(buffer_.prepare(kBodyRead),
                                     [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                       self->timer_.cancel();
                                       // A pause or the whole body too long, or the client
                                       // gone: the router refuses the body.
                                       if (ec) return self->queue(Body::Failed);
                                       self->buffer_.commit(n);
                                       self->received_ += n;
                                       self->continue_body();
                                     });
  }

  // Cancels the socket's pending operation at `deadline`.
  void limit_time(std::chrono::steady_clock::time_point deadline) {
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      // A wait that ended just as its operation did must not cancel the next.
      if (!ec && self->timer_.expiry() <= std::chrono::steady_clock::now()) {
        error_code ignored;
        self->stream_.socket().cancel(ignored);
      }
    });
  }

  void queue(Body body) {
    stream_.expires_never();
    timer_.cancel();
    tcp::socket socket = stream_.release_socket();
    error_code ec;
    const int fd = socket.release(ec);
    if (ec) return;
    auto state = std::make_unique<HubRequest::State>();
    state->fd = support::UniqueFd(fd);
    state->buffer = std::move(buffer_);
    state->parser = std::move(parser_);
    state->slot = std::move(slot_);
    state->limits = core_.limits();
    state->body = body;
    core_.enqueue(std::move(state));
  }

  // The accept thread, which runs every reader, ends before the core.
  ServerCore& core_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::unique_ptr<RequestParser> parser_;
  ConnectionSlot slot_;
  std::optional<beast::http::response<beast::http::empty_body>> continue_;
  std::chrono::steady_clock::time_point body_deadline_;
  std::size_t received_ = 0;  // bytes read after the head
};

// What the socket did not take at once of a reply, written on the accept
// thread by the reply's deadline; the connection then goes on as the reply
// said. A client that has not taken it by then is cut with a reset, so that
// neither its connection nor the bytes queued for it stay.
class ReplyWriter : public std::enable_shared_from_this<ReplyWriter> {
 public:
  ReplyWriter(ServerCore& core, tcp::socket socket, ConnectionSlot slot, beast::flat_buffer buffer, std::string rest,
              AfterReply after)
      : core_(core),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        slot_(std::move(slot)),
        buffer_(std::move(buffer)),
        rest_(std::move(rest)),
        after_(after) {}

  void start(std::chrono::steady_clock::time_point deadline) {
    core_.reply_waits(true);
    timer_.expires_at(deadline);
    timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (!ec && !self->written_) {
        error_code ignored;
        self->socket_.cancel(ignored);
      }
    });
    asio::async_write(socket_, asio::buffer(rest_), [self = shared_from_this()](const error_code& ec, std::size_t) {
      self->written_ = true;
      self->core_.reply_waits(false);
      self->timer_.cancel();
      if (ec) return self->cut();
      self->core_.after_reply(std::move(self->socket_), std::move(self->slot_), std::move(self->buffer_), self->after_);
    });
  }

 private:
  void cut() {
    error_code ignored;
    socket_.set_option(tcp::socket::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  // The accept thread, which runs every writer, ends before the core.
  ServerCore& core_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  ConnectionSlot slot_;
  beast::flat_buffer buffer_;  // bytes read after the request
  std::string rest_;
  AfterReply after_;
  bool written_ = false;
};

std::unique_ptr<RequestParser> make_request_parser() {
  auto parser = std::make_unique<RequestParser>();
  parser->header_limit(kHeadLimit);
  parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  return parser;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void ConnectionSlot::release() noexcept {
  if (!std::exchange(held_, false)) return;
  if (auto core = core_.lock()) core->release_slot();
}

ServerCore::ServerCore(const HubServerLimits& limits, BodyReading reading)
    : limits_(limits), reading_(std::move(reading)) {}

bool ServerCore::wants_body(const RequestParser& parser) const {
  if (parser.is_done()) return false;
  const auto& head = parser.get();
  const auto declared = parser.content_length();
  if (declared && *declared > reading_.limit) return false;
  const beast::string_view method = head.method_string();
  const beast::string_view target = head.target();
  return reading_.wanted && reading_.wanted({method.data(), method.size()}, {target.data(), target.size()});
}

ServerCore::~ServerCore() { shutdown(); }

template <class Work>
bool ServerCore::post(Work&& work) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return false;
  asio::post(loop_->io, std::forward<Work>(work));
  return true;
}

std::expected<void, std::string> ServerCore::bind(const std::string& address, std::uint16_t port) {
  error_code ec;
  const auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return std::unexpected(support::c_locale_error_text(EINVAL));
  tcp::acceptor& acceptor = loop_->acceptor;
  const tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (!ec) bound_port_ = acceptor.local_endpoint(ec).port();
  if (ec) return std::unexpected(support::c_locale_error_text(ec.value()));
  return {};
}

std::expected<void, std::string> ServerCore::start() {
  accept_next();
  auto thread = fw::spawn_thread(fw::ThreadOptions{.name = "lan-hub-accept"}, [this] { loop_->io.run(); });
  if (!thread) return std::unexpected(std::move(thread.error()));
  thread_ = std::move(*thread);
  return {};
}

void ServerCore::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    unblocked_ = true;
  }
  queued_.notify_all();
  loop_->io.stop();
  thread_.join();
  // Dropping the loop closes the listener and the connections still reading
  // their heads; the queue goes after it, outside the lock, since a closing
  // connection releases its slot under that lock.
  loop_.reset();
  std::deque<std::unique_ptr<HubRequest::State>> queued;
  {
    std::lock_guard lock(mutex_);
    queued.swap(queue_);
  }
}

void ServerCore::accept_next() {
  loop_->acceptor.async_accept([this](const error_code& ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void ServerCore::on_accept(const error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    if (accept_may_recover(ec)) {
      loop_->accept_retry.expires_after(kAcceptRetry);
      loop_->accept_retry.async_wait([this](const error_code& wait_ec) {
        if (!wait_ec) accept_next();
      });
      return;
    }
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    queued_.notify_all();
    return;
  }
  open_.fetch_add(1);
  std::make_shared<HeadReader>(*this, std::move(socket), ConnectionSlot(weak_from_this()), beast::flat_buffer{})
      ->start_fresh();
  if (open_.load() >= limits_.max_connections) {
    loop_->accept_paused = true;
    return;
  }
  accept_next();
}

void ServerCore::resume_accept() {
  if (!loop_->accept_paused || open_.load() >= limits_.max_connections || !loop_->acceptor.is_open()) return;
  loop_->accept_paused = false;
  accept_next();
}

void ServerCore::release_slot() noexcept {
  if (open_.fetch_sub(1) >= limits_.max_connections) post([this] { resume_accept(); });
}

void ServerCore::enqueue(std::unique_ptr<HubRequest::State> state) {
  // Once nobody takes requests any more, the connection closes, outside the
  // lock (a closing connection releases its slot).
  std::unique_ptr<HubRequest::State> dropped;
  {
    std::lock_guard lock(mutex_);
    if (unblocked_) {
      dropped = std::move(state);
    } else {
      queue_.push_back(std::move(state));
    }
  }
  if (!dropped) queued_.notify_one();
}

std::expected<std::optional<HubRequest>, HubServer::ListenerFailed> ServerCore::next_request(
    std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  queued_.wait_for(lock, wait, [&] { return !queue_.empty() || unblocked_ || failed_; });
  if (unblocked_) return std::nullopt;
  if (!queue_.empty()) {
    auto state = std::move(queue_.front());
    queue_.pop_front();
    return HubRequest(std::move(state));
  }
  if (failed_) return std::unexpected(HubServer::ListenerFailed{});
  return std::nullopt;
}

void ServerCore::unblock() {
  {
    std::lock_guard lock(mutex_);
    unblocked_ = true;
  }
  queued_.notify_all();
  post([this] {
    error_code ignored;
    loop_->acceptor.close(ignored);
    loop_->accept_retry.cancel();
  });
}

void ServerCore::finish_reply(std::unique_ptr<HubRequest::State> state, std::string rest,
                              std::chrono::steady_clock::time_point deadline, AfterReply after) {
  auto shared_state = std::shared_ptr<HubRequest::State>(std::move(state));
  post([this, shared_state, rest = std::move(rest), deadline, after]() mutable {
    tcp::socket socket(loop_->io);
    error_code ec;
    socket.assign(tcp::v4(), shared_state->fd.get(), ec);
    if (ec) return;
    // The socket owns the descriptor from here on.
    shared_state->fd.release();
    if (rest.empty()) {
      return after_reply(std::move(socket), std::move(shared_state->slot), std::move(shared_state->buffer), after);
    }
    std::make_shared<ReplyWriter>(*this, std::move(socket), std::move(shared_state->slot),
                                  std::move(shared_state->buffer), std::move(rest), after)
        ->start(deadline);
  });
}

void ServerCore::after_reply(tcp::socket socket, ConnectionSlot slot, beast::flat_buffer buffer, AfterReply after) {
  switch (after) {
    case AfterReply::ReadNext:
      return std::make_shared<HeadReader>(*this, std::move(socket), std::move(slot), std::move(buffer))
          ->start_kept_alive();
    case AfterReply::Linger: return std::make_shared<Lingerer>(std::move(socket), std::move(slot))->start();
    case AfterReply::Close: return;
  }
}

HubServer::HubServer(std::shared_ptr<ServerCore> core) noexcept : core_(std::move(core)) {}

HubServer::~HubServer() { core_->shutdown(); }

std::expected<std::shared_ptr<HubServer>, std::string> HubServer::listen(const std::string& address, std::uint16_t port,
                                                                         const HubServerLimits& limits,
                                                                         BodyReading reading) {
  auto core = std::make_shared<ServerCore>(limits, std::move(reading));
  if (auto bound = core->bind(address, port); !bound) return std::unexpected(std::move(bound.error()));
  if (auto started = core->start(); !started) return std::unexpected(std::move(started.error()));
  return std::shared_ptr<HubServer>(new HubServer(std::move(core)));
}

std::uint16_t HubServer::bound_port() const noexcept { return core_->bound_port(); }

std::size_t HubServer::waiting_replies() const noexcept { return core_->waiting_replies(); }

std::expected<std::optional<HubRequest>, HubServer::ListenerFailed> HubServer::next_request(
    std::chrono::milliseconds wait) {
  return core_->next_request(wait);
}

void HubServer::unblock() { core_->unblock(); }

}  // namespace lan_hub
