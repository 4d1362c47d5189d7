/*
 * Runs the two searches at the same time against one shared deadline: the browse on its own
 * thread, the port sweep started from the calling thread. Both results meet in merge_discoveries
 * once the browse thread has ended.
 */
#include "discovery/discover.hpp"

#include <algorithm>

#include "discovery/printer_browse.hpp"
#include "discovery/sweep.hpp"
#include "framework/core/thread.hpp"

namespace discovery {
namespace {

constexpr std::size_t kBrowseThreadStack = 2 * 1024 * 1024;

}  // namespace

std::chrono::milliseconds discovery_budget(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(3000);
  // A request of 100 ms becomes 500, one of 60000 becomes 10000.
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(*timeout_ms, 500, 10000));
}

std::vector<DiscoveredPrinter> discover_network_printers_blocking(std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;

  // Without its thread the browse is left out; the sweep still runs.
  std::vector<MdnsPrinterHit> hits;
  auto browsing = fw::spawn_thread(fw::ThreadOptions{.name = std::nullopt, .stack_size = kBrowseThreadStack},
                                   [&hits, deadline] { hits = mdns_browse_printers(deadline); });

  const auto local = local_ipv4_addresses(support::interface_ipv4_addresses());
  const auto hosts = sweep_hosts(local);
  const auto reached = sweep_port(hosts, deadline, kRawPrintPort);

  // The thread writes `hits` through a reference to this frame, so it must have ended before the
  // merge reads the list and before the function returns.
  if (browsing) browsing->join();
  return merge_discoveries(reached, hits);
}

support::JsonText DiscoveryJob::operator()() const {
  return discovered_printers_json(discover_network_printers_blocking(budget));
}

DiscoveryJob prepare_discover_network_printers(std::optional<std::uint64_t> timeout_ms) {
  return {discovery_budget(timeout_ms)};
}

}  // namespace discovery
