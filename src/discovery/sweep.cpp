/*
 * Finds the hosts of the local networks that accept a TCP connection on one port. Local addresses
 * are reduced to private /24 networks, these are expanded to host addresses, and a group of
 * threads works through that list. The workers share one SweepState: a counter hands out the
 * hosts, and a mutex guards the list of those found.
 */
#include "discovery/sweep.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "framework/core/thread.hpp"
#include "support/tcp_connect.hpp"

namespace discovery {

std::vector<support::Ipv4> local_ipv4_addresses(std::span<const support::Ipv4> interface_addresses) {
  std::vector<support::Ipv4> local;
  for (const support::Ipv4 address : interface_addresses) {
    if (address.octet(0) != 127) local.push_back(address);
  }
  return local;
}

std::vector<support::Ipv4> sweep_networks(std::span<const support::Ipv4> local_addresses) {
  std::vector<support::Ipv4> networks;
  for (const support::Ipv4 address : local_addresses) {
    if (networks.size() == kMaxSweepNetworks) break;
    if (!support::is_private_ipv4(address)) continue;
    const support::Ipv4 network{address.value & 0xFFFFFF00u};
    if (std::ranges::find(networks, network) == networks.end()) networks.push_back(network);
  }
  return networks;
}

std::vector<support::Ipv4> sweep_hosts(std::span<const support::Ipv4> local_addresses) {
  std::vector<support::Ipv4> hosts;
  for (const support::Ipv4 network : sweep_networks(local_addresses)) {
    // Leaves out .0 and .255, the network and broadcast addresses of a /24.
    for (std::uint32_t host = 1; host <= 254; ++host) {
      const support::Ipv4 address{network.value | host};
      if (std::ranges::find(local_addresses, address) == local_addresses.end()) hosts.push_back(address);
    }
  }
  return hosts;
}

void scan_worker_loop(SweepState& state) {
  for (;;) {
    const auto now = SweepState::Clock::now();
    if (now >= state.deadline) return;
    // The atomic increment gives each index to one worker, so no host is tried twice and no lock
    // is needed here.
    const std::size_t index = state.next.fetch_add(1);
    if (index >= state.hosts.size()) return;
    const support::Ipv4 host = state.hosts[index];
    const auto left = std::chrono::floor<std::chrono::milliseconds>(state.deadline - now);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(state.port);
    address.sin_addr.s_addr = htonl(host.value);
    // The wait is capped by the time left, so an attempt begun shortly before the deadline does
    // not use the full connect limit.
    auto connection = support::tcp_connect(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                           std::min(state.connect_cap, left));
    if (!connection) continue;
    ::shutdown(connection->get(), SHUT_RDWR);
    // Taken only after the connection attempt, so workers do not wait for each other's network
    // calls.
    std::lock_guard lock(state.found_mutex);
    state.found.push_back(host);
  }
}

std::vector<support::Ipv4> sweep_port(std::span<const support::Ipv4> hosts,
                                      std::chrono::steady_clock::time_point deadline, std::uint16_t port) {
  SweepState state(hosts, deadline, port);
  // At most one thread per host, up to the limit. The lower bound of 1 also covers an empty host
  // list, where a worker returns at its first index.
  const std::size_t count = std::clamp<std::size_t>(hosts.size(), 1, kMaxSweepThreads);
  std::vector<fw::ThreadHandle> threads;
  threads.reserve(count);
  // Starting a thread can take a while on a busy machine: none is started
  // once the deadline has passed, which every thread would meet at once.
  for (std::size_t i = 0; i < count && SweepState::Clock::now() < deadline; ++i) {
    auto thread = fw::spawn_thread(fw::ThreadOptions{.name = std::nullopt, .stack_size = kSweepThreadStack},
                                   [&state] { scan_worker_loop(state); });
    if (!thread) break;
    threads.push_back(std::move(*thread));
  }
  // Without any thread of its own the sweep still runs, on the caller's.
  if (threads.empty()) scan_worker_loop(state);
  // The threads hold a reference to `state`, so all must end before it is moved from and
  // destroyed. After the joins `found` can be read without the mutex; its order is that in which
  // hosts were recorded.
  for (auto& thread : threads) thread.join();
  return std::move(state.found);
}

}  // namespace discovery
