#pragma once
// A TCP socket bound to a free loopback port and not listening: while it is
// held, no one else takes the port and connections to it are refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "support/unique_fd.hpp"

namespace testing_support {

struct LoopbackPort {
  support::UniqueFd socket;
  std::uint16_t port = 0;
};

inline LoopbackPort bind_loopback_port() {
  LoopbackPort bound{support::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(bound.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(bound.socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  bound.port = ntohs(address.sin_port);
  return bound;
}

}  // namespace testing_support
