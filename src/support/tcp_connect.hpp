#pragma once
// A TCP connect bounded in time.

#include <sys/socket.h>

#include <chrono>
#include <optional>

#include "support/unique_fd.hpp"

namespace support {

// Connects a new TCP socket to `address` within `timeout` and gives it back
// in blocking mode; nothing when the connect fails or the time runs out (a
// time-out of zero or less fails at once).
std::optional<UniqueFd> tcp_connect(const sockaddr* address, socklen_t length, std::chrono::milliseconds timeout);

}  // namespace support
