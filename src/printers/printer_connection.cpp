/*
 * Resolves a host name and hands the caller the first socket that connects, or the reason there is
 * none. The time limit applies to each address, so three silent addresses at 1500 ms can take 4.5
 * seconds, besides the time spent resolving.
 */
#include "printers/printer_connection.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "support/tcp_connect.hpp"

namespace printers {
namespace {

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

std::expected<support::UniqueFd, ConnectFailure> connect_to_printer(const std::string& host, std::uint16_t port,
                                                                    std::chrono::milliseconds per_address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // `c_str()` ends at the first NUL, so without this test "a\0b" would be looked up as "a".
  if (host.find('\0') != std::string::npos ||
      ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return std::unexpected(ConnectFailure::unresolved);
  }
  // Takes ownership only after a successful lookup, so the list is freed on both ways out of the
  // loop.
  std::unique_ptr<addrinfo, AddressListFree> addresses(found);
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    if (auto connection = support::tcp_connect(address->ai_addr, address->ai_addrlen, per_address)) {
      return std::move(*connection);
    }
  }
  return std::unexpected(ConnectFailure::unreachable);
}

}  // namespace printers
