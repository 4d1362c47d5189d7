/*
 * Writes a batch of buffers to a non-blocking socket and bounds how long a full send buffer can
 * hold the caller. Each write tries the socket first and polls only when it is full, so the
 * deadline and the halt descriptor count only then. A write may be partial, and the caller then
 * passes the rest again under the same deadline.
 */
#include "lan_hub/server/timed_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>

namespace lan_hub {
namespace {

boost::system::error_code system_error(int errnum) { return {errnum, boost::system::system_category()}; }

// Waits up to `wait` for `fd` to take more bytes; false on time-out, on the
// halt event or on a failure (ec set in each case).
bool wait_writable(int fd, int halt_fd, std::chrono::milliseconds wait, boost::system::error_code& ec) {
  // Without a halt descriptor only the first entry is polled; the second keeps its zeroed revents,
  // so the halt check below stays false.
  std::array<pollfd, 2> entries{pollfd{fd, POLLOUT, 0}, pollfd{halt_fd, POLLIN, 0}};
  const nfds_t count = halt_fd >= 0 ? 2 : 1;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Rounded up, so 0.4 ms left polls for 1 ms instead of 0, and recomputed each round, so
    // interrupting signals do not extend the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int rc = ::poll(entries.data(), count, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (rc > 0 && entries[1].revents != 0) {
      ec = boost::asio::error::operation_aborted;
      return false;
    }
    // Also reached on a socket error or hang-up, which the next sendmsg then reports.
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

TimedSocket::TimedSocket(int fd, int halt_fd) noexcept : fd_(fd), halt_fd_(halt_fd) {
  const int flags = ::fcntl(fd_, F_GETFL);
  // In blocking mode a full socket would hold sendmsg past the deadline.
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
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
    if (!wait_writable(fd_, halt_fd_, left, ec)) return 0;
  }
}

}  // namespace lan_hub
