/*
 * Does the socket calls behind Beast's reads and writes, trying each transfer first and polling
 * only when the socket would block. After a successful poll the transfer is tried again, so its
 * result, not poll's, decides the outcome. Time-outs come back as Beast's timeout error, a closed
 * peer on reading as eof, and other failures as the system's errno.
 */
#include "lan_hub/timed_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>

namespace lan_hub {
namespace {

boost::system::error_code system_error(int errnum) { return {errnum, boost::system::system_category()}; }

// Waits for `events` on `fd` for up to `wait`; false on time-out (ec clear) or
// a failure (ec set).
bool wait_for(int fd, short events, std::chrono::milliseconds wait, boost::system::error_code& ec) {
  pollfd entry{fd, events, 0};
  // Fixed once, so a wait restarted after EINTR gets only the time that remains.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Rounded up, so 0.3 ms left polls for 1 ms instead of spinning at 0; the clamp matters
    // because a negative time-out makes poll wait forever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int rc = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0) {
      ec = boost::beast::error::timeout;
      return false;
    }
    if (errno != EINTR) {
      ec = system_error(errno);
      return false;
    }
  }
}

}  // namespace

TimedSocket::TimedSocket(int fd) noexcept : fd_(fd) {
  const int flags = ::fcntl(fd_, F_GETFL);
  // Without this flag recv and sendmsg could block past both limits, never reaching poll.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

std::size_t TimedSocket::read_into(void* data, std::size_t size, boost::system::error_code& ec) {
  ec = {};
  for (;;) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    // Means end of stream only because read_some never passes an empty buffer.
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = system_error(errno);
      return 0;
    }
    if (!wait_for(fd_, POLLIN, read_idle_, ec)) return 0;
  }
}

std::size_t TimedSocket::write_from(const iovec* pieces, std::size_t count, boost::system::error_code& ec) {
  ec = {};
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(pieces);
  message.msg_iovlen = count;
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an error here, not a signal.
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    // May be fewer bytes than offered; the caller sends the rest.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = system_error(errno);
      return 0;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(write_deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ec = boost::beast::error::timeout;
      return 0;
    }
    if (!wait_for(fd_, POLLOUT, left, ec)) return 0;
  }
}

}  // namespace lan_hub
