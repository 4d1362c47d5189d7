#pragma once
// The inside of the hub's HTTP server, shared by its accept thread
// (hub_server.cpp) and the requests that the hub's threads take
// (hub_request.cpp). Nothing else includes it.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "framework/core/thread.hpp"
#include "lan_hub/server/hub_server.hpp"
#include "support/unique_fd.hpp"

namespace lan_hub {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser for one request: heads up to 8 KiB, and no limit on the declared
// body yet, since the router looks at the path before the length.
std::unique_ptr<RequestParser> make_request_parser();

// One open connection of a server, counted from its accept to its close,
// wherever the connection is meanwhile (reading a head, queued, answering).
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::weak_ptr<ServerCore> core) noexcept : core_(std::move(core)), held_(true) {}
  ConnectionSlot(ConnectionSlot&& other) noexcept
      : core_(std::move(other.core_)), held_(std::exchange(other.held_, false)) {}
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot() { release(); }

  // The server, while it is still there.
  std::shared_ptr<ServerCore> core() const noexcept { return core_.lock(); }

 private:
  void release() noexcept;

  std::weak_ptr<ServerCore> core_;
  bool held_ = false;
};

struct HubRequest::State {
  support::UniqueFd fd;
  boost::beast::flat_buffer buffer;       // bytes read after the request
  std::unique_ptr<RequestParser> parser;  // the head parsed, and the body when it was read
  ConnectionSlot slot;
  HubServerLimits limits;
  // TooLarge leaves the rest of the body unread; Failed: the client broke
  // off, was too slow, or sent no valid body.
  enum class Body { Unread, Read, TooLarge, Failed } body = Body::Unread;
  bool answered = false;
};

// What becomes of a connection once its reply is written: it waits for its
// next head; or, with a body left unread, its send side is shut and what the
// client still sends is read away for a moment before it is closed, so that
// the client reads the reply instead of a reset; or it closes.
enum class AfterReply { ReadNext, Linger, Close };

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(const HubServerLimits& limits, BodyReading reading);
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;
  ~ServerCore();

  // The error is the system's description.
  std::expected<void, std::string> bind(const std::string& address, std::uint16_t port);
  std::expected<void, std::string> start();
  // Ends the accept thread and closes every connection it still holds.
  void shutdown();

  std::uint16_t bound_port() const noexcept { return bound_port_; }
  const HubServerLimits& limits() const noexcept { return limits_; }
  // Replies the accept thread is writing to clients that have not taken them.
  std::size_t waiting_replies() const noexcept { return waiting_replies_.load(); }
  // Whether the body of a request with this parsed head is read before it
  // is queued, and the bound of that body.
  bool wants_body(const RequestParser& parser) const;
  std::size_t body_limit() const noexcept { return reading_.limit; }

  std::expected<std::optional<HubRequest>, HubServer::ListenerFailed> next_request(std::chrono::milliseconds wait);
  void unblock();

  // Called from request threads with what the socket did not take at once
  // of a reply (maybe nothing): the accept thread writes it by `deadline`,
  // then the connection goes on as `after` says. A client that has not taken
  // it by then is cut. After a shutdown the connection just closes.
  void finish_reply(std::unique_ptr<HubRequest::State> state, std::string rest,
                    std::chrono::steady_clock::time_point deadline, AfterReply after);

  void release_slot() noexcept;
  // A ReplyWriter begins and ends its wait.
  void reply_waits(bool waits) noexcept { waits ? ++waiting_replies_ : --waiting_replies_; }

  // Accept thread only: a request, its body read if wanted, joins the
  // queue.
  void enqueue(std::unique_ptr<HubRequest::State> state);
  // Accept thread only: the connection once its reply is written.
  void after_reply(boost::asio::ip::tcp::socket socket, ConnectionSlot slot, boost::beast::flat_buffer buffer,
                   AfterReply after);

 private:
  // Accept thread only.
  void accept_next();
  void on_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
  void resume_accept();

  // Posts `work` to the accept thread unless the server is shut down; false
  // then.
  template <class Work>
  bool post(Work&& work);

  const HubServerLimits limits_;
  const BodyReading reading_;

  // Everything bound to the accept thread's event loop; dropped as a whole
  // at shutdown, after the thread ended.
  struct Loop {
    boost::asio::io_context io;
    // Keeps the loop running while every connection is out with a request.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    boost::asio::ip::tcp::acceptor acceptor{io};
    boost::asio::steady_timer accept_retry{io};
    bool accept_paused = false;
  };
  std::unique_ptr<Loop> loop_ = std::make_unique<Loop>();
  std::uint16_t bound_port_ = 0;
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> waiting_replies_{0};
  fw::ThreadHandle thread_;

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::unique_ptr<HubRequest::State>> queue_;  // under mutex_
  bool unblocked_ = false;                                // under mutex_
  bool failed_ = false;                                   // under mutex_
  bool shut_down_ = false;                                // under mutex_
};

}  // namespace lan_hub
