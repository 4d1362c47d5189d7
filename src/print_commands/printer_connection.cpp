/*
 * Resolves a printer's host name and opens a TCP connection to it, handing the connected socket to
 * the caller. The resolved addresses are tried one after another in the resolver's order, and the
 * first that connects wins. Each address gets the whole time limit, so three silent addresses at
 * 2000 ms can take 6 seconds, with the name lookup on top.
 */
#include "print_commands/printer_connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <optional>

namespace print_commands {
namespace {

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// Connects in non-blocking mode so that poll can bound the wait, then returns the socket in
// blocking mode. The socket is closed on every failing return by its owner.
std::optional<support::UniqueFd> connect_within(const addrinfo& address, std::chrono::milliseconds limit) {
  support::UniqueFd socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (socket.get() < 0) return std::nullopt;
  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // The time left is computed anew each round, so interrupted polls do not extend the limit.
      // Rounding up turns 0.4 ms into 1, not into a poll that does not wait.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{socket.get(), POLLOUT, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      break;
    }
    // A refused connection also ends the poll, so only SO_ERROR tells whether the connect
    // succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  return socket;
}

}  // namespace

std::expected<support::UniqueFd, ConnectFailure> connect_to_printer(const std::string& host, std::uint16_t port,
                                                                    std::chrono::milliseconds per_address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // c_str() ends at the first NUL, so such a host would be looked up under a shortened name.
  if (host.find('\0') != std::string::npos ||
      ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return std::unexpected(ConnectFailure::unresolved);
  }
  std::unique_ptr<addrinfo, AddressListFree> addresses(found);
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    if (auto connection = connect_within(*address, per_address)) return std::move(*connection);
  }
  return std::unexpected(ConnectFailure::unreachable);
}

}  // namespace print_commands
