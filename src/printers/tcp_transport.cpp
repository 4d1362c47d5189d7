#include "printers/tcp_transport.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "printers/printer_connection.hpp"
#include "printers/stopped_printing.hpp"

namespace printers {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{3000};
// A printer that takes no byte for this long has stopped responding.
constexpr milliseconds kStallTimeout{10000};
// How long a printer that has taken every byte may keep the connection open
// before we close it ourselves.
constexpr milliseconds kCloseWait{1000};
// How often the unacknowledged bytes are looked at while the printer takes
// the last of the job (an acknowledgement wakes no poll).
constexpr milliseconds kAcknowledgeTick{5};

int poll_for(int fd, short events, milliseconds limit) {
  pollfd entry{fd, events, 0};
  const int ready = ::poll(&entry, fd < 0 ? 0 : 1, static_cast<int>(std::max<milliseconds::rep>(limit.count(), 0)));
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return ready;
}

milliseconds until(Clock::time_point deadline) {
  return std::chrono::ceil<milliseconds>(deadline - Clock::now());
}

// A printer sends status reports on connect and whenever its state changes.
// Whatever it sent must be read: closing a socket with unread bytes makes the
// system reset the connection, and the reset throws away every byte of the
// job that the printer has not taken yet.
class PrinterConnection {
 public:
  explicit PrinterConnection(int fd) : fd_(fd) {}

  bool peer_closed() const { return peer_closed_; }

  // Reads and drops what is there; false when the connection failed (reset).
  bool discard_incoming() {
    char scratch[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) {
        peer_closed_ = true;
        return true;
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  // Sends every byte, reading the printer's bytes meanwhile. False when a
  // send fails or no byte could be sent for the stall time-out.
  bool send_all(std::span<const std::uint8_t> bytes) {
    auto deadline = Clock::now() + kStallTimeout;
    while (!bytes.empty()) {
      const short events = static_cast<short>(POLLOUT | (peer_closed_ ? 0 : POLLIN));
      pollfd entry{fd_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(until(deadline).count(), 0)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (ready == 0) return false;
      if ((entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && !peer_closed_ && !discard_incoming()) return false;
      if ((entry.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        deadline = Clock::now() + kStallTimeout;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        return false;
      }
    }
    return true;
  }

  // After the shutdown of our side: waits until the printer has acknowledged
  // every byte (and our end of stream), reading what it sends, then gives it
  // a short while to close first. False when the connection fails or the
  // printer takes nothing for the stall time-out.
  bool wait_until_taken() {
    std::optional<int> outstanding;
    auto stall_deadline = Clock::now() + kStallTimeout;
    std::optional<Clock::time_point> close_deadline;
    for (;;) {
      if (!connection_intact()) return false;
      int queued = 0;
      if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return false;
      const auto now = Clock::now();
      if (queued == 0) {
        if (peer_closed_) return true;
        if (!close_deadline) close_deadline = now + kCloseWait;
        if (now >= *close_deadline) return true;
      } else {
        if (!outstanding || queued < *outstanding) stall_deadline = now + kStallTimeout;
        outstanding = queued;
        if (now >= stall_deadline) return false;
      }
      // Once everything is acknowledged only the printer's close or its
      // bytes are waited for; before that the queue is looked at each tick.
      const milliseconds wait = queued == 0 ? until(*close_deadline) : std::min(kAcknowledgeTick, until(stall_deadline));
      // After the printer's end of stream the socket is always readable, so
      // it is not polled any more: the wait is then a plain pause.
      const int ready = poll_for(peer_closed_ ? -1 : fd_, POLLIN, wait);
      if (ready < 0) return false;
      if (ready > 0 && !discard_incoming()) return false;
    }
  }

 private:
  bool connection_intact() const {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }

  int fd_;
  bool peer_closed_ = false;
};

}  // namespace

std::expected<void, std::string> send_over_tcp(const std::string& host, std::uint16_t port,
                                               std::span<const std::uint8_t> bytes) {
  const std::string printer = host + ":" + std::to_string(port);
  auto connection = connect_to_printer(host, port, kConnectTimeout);
  if (!connection) {
    if (connection.error() == ConnectFailure::unresolved) {
      return std::unexpected("Could not find the printer at \"" + host + "\" \u2014 check the address in printer settings.");
    }
    return std::unexpected("Could not reach the printer at " + printer +
                           " \u2014 check it is on and on the same network.");
  }
  const int fd = connection->get();
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  PrinterConnection link(fd);
  const auto stopped = [&] { return std::unexpected(stopped_printing_sentence("The printer at " + printer)); };
  if (!link.send_all(bytes)) return stopped();
  ::shutdown(fd, SHUT_WR);
  if (!link.wait_until_taken()) return stopped();
  return {};
}

}  // namespace printers
