#pragma once
// Network printer discovery: the multicast DNS browse and the port sweep, run
// side by side within one time budget and merged by address.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "discovery/merge.hpp"

namespace discovery {

// 3000 ms when absent, else at least 500 and at most 10000 ms.
std::chrono::milliseconds discovery_budget(std::optional<std::uint64_t> timeout_ms);

// Browses and sweeps until the budget is spent, then merges; never fails.
std::vector<DiscoveredPrinter> discover_network_printers_blocking(std::chrono::milliseconds budget);

// The command's work for the blocking pool: the reply array as JSON text.
struct DiscoveryJob {
  std::chrono::milliseconds budget;
  support::JsonText operator()() const;
};

DiscoveryJob prepare_discover_network_printers(std::optional<std::uint64_t> timeout_ms);

}  // namespace discovery
