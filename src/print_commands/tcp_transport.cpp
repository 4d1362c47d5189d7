/*
 * Sends a complete print job to a network printer over one TCP connection and turns each failure
 * into a sentence for the user. The host is resolved, its addresses are tried in order until one
 * connects, and the bytes are then written with blocking sends. The three stages have separate
 * sentences: not found, not reached, and stopped while printing. Nothing is read back from the
 * printer.
 */
#include "print_commands/tcp_transport.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>

#include "support/unique_fd.hpp"

namespace print_commands {
namespace {

// Applies to each address tried, not to the whole job.
constexpr std::chrono::milliseconds kConnectTimeout{3000};
// Bounds how long one send may wait for buffer space. A long job may take far longer in total, as
// long as the printer keeps accepting data.
constexpr timeval kSendTimeout{10, 0};

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// One attempt, bounded by the connect time-out. The socket comes back in
// blocking mode.
std::optional<support::UniqueFd> connect_within_timeout(const addrinfo& address) {
  support::UniqueFd socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (socket.get() < 0) return std::nullopt;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
      // Measured against a fixed deadline, so a poll interrupted by a signal resumes with only the
      // remaining time. Rounding up keeps a last fraction of a millisecond from becoming a zero
      // wait.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{socket.get(), POLLOUT, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      break;
    }
    // The socket becomes writable after a failed connect too; the pending error separates the two
    // cases.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  }
  // Blocking mode is needed by the later sends: the send time-out has no effect on a non-blocking
  // socket, where a full buffer would fail at once.
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return socket;
}

// Returns false on the first real error, when part of the data may already have gone out. Empty
// data succeeds without a send.
bool send_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a connection closed by the printer an error result; otherwise SIGPIPE
    // could end the process. A send may take only part: of 10000 bytes with 4000 accepted, the
    // next round offers 6000 from offset 4000.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // An expired send time-out also ends here, as it is reported with EAGAIN, not EINTR.
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<void, std::string> send_over_tcp(const std::string& host, std::uint16_t port,
                                               std::span<const std::uint8_t> bytes) {
  const std::string printer = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // A NUL would cut the host short and so address another machine.
  if (host.find('\0') != std::string::npos ||
      ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return std::unexpected("Could not find the printer at \"" + host + "\" \u2014 check the address in printer settings.");
  }
  std::unique_ptr<addrinfo, AddressListFree> addresses(found);

  std::optional<support::UniqueFd> connection;
  for (const addrinfo* address = addresses.get(); address != nullptr && !connection; address = address->ai_next) {
    connection = connect_within_timeout(*address);
  }
  if (!connection) {
    return std::unexpected("Could not reach the printer at " + printer +
                           " \u2014 check it is on and on the same network.");
  }
  const int fd = connection->get();
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
  // Turns off Nagle's algorithm, so a small last piece is not held back until earlier data is
  // acknowledged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  if (!send_all(fd, bytes)) {
    return std::unexpected("The printer at " + printer +
                           " stopped responding while printing \u2014 check it has paper and try again.");
  }
  ::shutdown(fd, SHUT_WR);
  // Success means that the system accepted all the bytes for sending, not that the printer has
  // printed them.
  return {};
}

}  // namespace print_commands
