#pragma once
// Merging what the port sweep and the multicast DNS browse saw into one
// record per printer address.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discovery/printer_hits.hpp"
#include "support/ipv4.hpp"
#include "support/json.hpp"

namespace discovery {

inline constexpr std::uint16_t kRawPrintPort = 9100;

struct DiscoveredPrinter {
  std::string host;  // dotted IPv4
  std::uint16_t port = kRawPrintPort;
  std::optional<std::string> name;
  std::string source;  // "scan+mdns", "scan" or "mdns"
  bool raw = false;

  friend bool operator==(const DiscoveredPrinter&, const DiscoveredPrinter&) = default;
};

// Sweep results first, then browse hits in the order they arrived; one
// record per address, in address order. A browse name of a raw-printing
// service ("_pdl-datastream._tcp") beats one of "_printer._tcp", which beats
// any other; among equal ones the first stays. The port is 9100 when the
// sweep reached the address, else the port of the last raw-printing service
// seen there, else 9100.
std::vector<DiscoveredPrinter> merge_discoveries(std::span<const support::Ipv4> sweep_results,
                                                 std::span<const MdnsPrinterHit> hits);

// The reply: an array of {"host", "port", "name"?, "source", "raw"}, keys in
// that order, "name" left out when there is none.
support::JsonText discovered_printers_json(std::span<const DiscoveredPrinter> printers);

}  // namespace discovery
