#pragma once
// Runs a test body in a network namespace of its own, where only loopback is
// up: nothing it does can reach another machine (a name lookup fails at once
// instead of asking the machine's name server).

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <thread>

#include "support/unique_fd.hpp"

namespace testing_support {

// `body` runs on a thread of its own, inside the namespace; processes started
// from it share the namespace. False when namespaces are not permitted (not root).
inline bool run_in_private_network(const std::function<void()>& body) {
  bool entered = false;
  std::thread thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    support::UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control.get(), SIOCGIFFLAGS, &loopback) != 0) return;
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (::ioctl(control.get(), SIOCSIFFLAGS, &loopback) != 0) return;
    entered = true;
    body();
  });
  thread.join();
  return entered;
}

}  // namespace testing_support
