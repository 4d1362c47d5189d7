/*
 * Connects without blocking, waits in poll for the outcome, then restores blocking mode before
 * handing the socket over. UniqueFd closes the descriptor when a later step fails.
 */
#include "support/tcp_connect.hpp"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace support {

std::optional<UniqueFd> tcp_connect(const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  UniqueFd socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return std::nullopt;
  if (::connect(socket.get(), address, length) != 0) {
    if (errno != EINPROGRESS) return std::nullopt;
    for (;;) {
      // Recomputed on each pass, so interrupting signals cannot extend the wait. Rounding up keeps
      // a remainder of 0.4 ms from becoming a poll of 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{socket.get(), POLLOUT, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      break;
    }
    // The socket also becomes writable when the connect fails; SO_ERROR tells the two apart.
    int error = 0;
    socklen_t error_length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) return std::nullopt;
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return socket;
}

}  // namespace support
