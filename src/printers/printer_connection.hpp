#pragma once
// Reaching a network printer: the system's resolver, then one connection
// attempt per address in the resolver's order.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "support/unique_fd.hpp"

namespace printers {

enum class ConnectFailure {
  // The host does not resolve (or holds a NUL, which would name another host).
  unresolved,
  // No address accepted a connection in time, or there was no address.
  unreachable,
};

// The first connection that an address accepts within `per_address`; the
// others are not tried. The socket is blocking and close-on-exec.
std::expected<support::UniqueFd, ConnectFailure> connect_to_printer(const std::string& host, std::uint16_t port,
                                                                    std::chrono::milliseconds per_address);

}  // namespace printers
