#pragma once
// The client's end of a fuzz target that talks to a server over loopback.
// libFuzzer's time-out timer sends SIGALRM every few seconds through a
// handler without SA_RESTART, so any blocking call may fail with EINTR: each
// call here finishes what a signal interrupted.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// poll() that goes on waiting through signals (a time-out restarts: callers
// wait without one, or for nothing).
inline int poll_through_signals(pollfd* fds, nfds_t count, int timeout_ms) {
  for (;;) {
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

// Connects the blocking TCP socket `fd` to 127.0.0.1:`port`.
inline bool connect_loopback(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINTR) return false;
  // An interrupted connect goes on by itself (calling connect again only
  // answers EALREADY): it is done once the socket is writable, and SO_ERROR
  // tells how it ended.
  pollfd entry{fd, POLLOUT, 0};
  if (poll_through_signals(&entry, 1, -1) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// Sends all of `bytes`; false once the peer is gone. A signal can cut a
// blocking send short as well as fail it.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the peer sends until it closes or the connection breaks (a reset
// still leaves what arrived before it).
inline std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

// Waits until the peer of `fd` stops sending (closes, shuts its side down or
// resets the connection), true then; or until `wake` is readable, false.
inline bool wait_for_hangup(int fd, int wake) {
  pollfd entries[2] = {{fd, POLLRDHUP, 0}, {wake, POLLIN, 0}};
  if (poll_through_signals(entries, 2, -1) < 0) return false;
  return (entries[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace fuzz
