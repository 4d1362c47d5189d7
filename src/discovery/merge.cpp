/*
 * Joins both searches by address and turns the result into the reply. Sweep results are entered
 * first because the handling of a browse hit depends on whether its address already answered the
 * sweep. The collected entries are then flattened into printers, whose source and raw flag follow
 * from who saw the address.
 */
#include "discovery/merge.hpp"

#include <map>

namespace discovery {
namespace {

struct DiscoveryEntry {
  std::optional<std::string> name;
  std::uint8_t priority = 0;  // of the service that gave the name
  std::optional<std::uint16_t> port;
  bool seen_by_sweep = false;
  bool seen_as_raw_service = false;
  bool seen_by_browse = false;
};

constexpr std::string_view kRawServiceType = "_pdl-datastream._tcp";

// Ranks start at 1, above the 0 of an entry without a name, so a first non-empty name of any
// service is accepted.
std::uint8_t name_priority(std::string_view type) {
  if (type == kRawServiceType) return 3;
  if (type == "_printer._tcp") return 2;
  return 1;
}

}  // namespace

std::vector<DiscoveredPrinter> merge_discoveries(std::span<const support::Ipv4> sweep_results,
                                                 std::span<const MdnsPrinterHit> hits) {
  std::map<support::Ipv4, DiscoveryEntry> entries;
  for (const support::Ipv4 address : sweep_results) {
    auto& entry = entries[address];
    entry.seen_by_sweep = true;
    entry.port = kRawPrintPort;
  }
  for (const auto& hit : hits) {
    auto& entry = entries[hit.address];
    entry.seen_by_browse = true;
    if (hit.type == kRawServiceType) {
      entry.seen_as_raw_service = true;
      // A port the sweep has connected to is kept over an announced one. An address seen only by
      // the browse and announcing port 9101 as a raw service gets 9101.
      if (!entry.seen_by_sweep) entry.port = hit.port;
    }
    const auto priority = name_priority(hit.type);
    // The strict comparison keeps the first name among services of equal rank.
    if (!hit.instance.empty() && priority > entry.priority) {
      entry.name = hit.instance;
      entry.priority = priority;
    }
  }

  std::vector<DiscoveredPrinter> printers;
  printers.reserve(entries.size());
  // The map iterates in key order, so the output does not depend on the order in which hosts
  // answered.
  for (const auto& [address, entry] : entries) {
    printers.push_back({support::ipv4_text(address), entry.port.value_or(kRawPrintPort), entry.name,
                        entry.seen_by_sweep && entry.seen_by_browse ? "scan+mdns"
                        : entry.seen_by_sweep                       ? "scan"
                                                                    : "mdns",
                        entry.seen_by_sweep || entry.seen_as_raw_service});
  }
  return printers;
}

support::JsonText discovered_printers_json(std::span<const DiscoveredPrinter> printers) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& printer : printers) {
    nlohmann::ordered_json record;
    record["host"] = printer.host;
    record["port"] = printer.port;
    if (printer.name) record["name"] = *printer.name;
    record["source"] = printer.source;
    record["raw"] = printer.raw;
    list.push_back(std::move(record));
  }
  // Names come from the network; the replace handler substitutes invalid UTF-8, where the default
  // one would throw.
  return {list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace discovery
