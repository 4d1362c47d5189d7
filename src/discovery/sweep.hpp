#pragma once
// The sweep of the raw printing port over the machine's private /24
// networks, which finds receipt printers that announce nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "support/ipv4.hpp"

namespace discovery {

inline constexpr std::size_t kMaxSweepNetworks = 4;
inline constexpr std::size_t kMaxSweepThreads = 64;
inline constexpr std::size_t kSweepThreadStack = 2 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kSweepConnectCap{400};

// The addresses of `interface_addresses` whose first octet is not 127, in order.
std::vector<support::Ipv4> local_ipv4_addresses(std::span<const support::Ipv4> interface_addresses);

// The /24 networks (as their .0 address) of the private local addresses, in
// the order of the addresses, without repeats, at most four.
std::vector<support::Ipv4> sweep_networks(std::span<const support::Ipv4> local_addresses);

// Hosts 1 to 254 of each sweep network in order, leaving out every local address.
std::vector<support::Ipv4> sweep_hosts(std::span<const support::Ipv4> local_addresses);

// What the sweep threads share: each host is tried by exactly one thread.
struct SweepState {
  using Clock = std::chrono::steady_clock;

  SweepState(std::span<const support::Ipv4> hosts, Clock::time_point deadline, std::uint16_t port)
      : hosts(hosts), deadline(deadline), port(port) {}

  const std::span<const support::Ipv4> hosts;
  const Clock::time_point deadline;
  const std::uint16_t port;
  const std::chrono::milliseconds connect_cap = kSweepConnectCap;
  std::atomic<std::size_t> next{0};
  std::mutex found_mutex;
  std::vector<support::Ipv4> found;  // under found_mutex
};

// Takes hosts one by one and tries to connect to each until the hosts or the
// time run out; a connect is bounded by the cap and by the deadline.
void scan_worker_loop(SweepState& state);

// Tries `port` on every host with up to 64 threads of 2 MiB stacks and gives
// the hosts that accepted, in the order they answered. Hosts left when the
// deadline comes are not tried.
std::vector<support::Ipv4> sweep_port(std::span<const support::Ipv4> hosts,
                                      std::chrono::steady_clock::time_point deadline, std::uint16_t port);

}  // namespace discovery
