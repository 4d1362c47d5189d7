#pragma once
// The multicast DNS half of printer discovery: browsing the three printer
// service types until a deadline.

#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "discovery/printer_hits.hpp"
#include "mdns/responder.hpp"

namespace discovery {

// In the order they are browsed.
inline constexpr std::array<std::string_view, 3> kPrinterServiceTypes{"_pdl-datastream._tcp.local.",
                                                                      "_printer._tcp.local.", "_ipp._tcp.local."};

// One browse, or nothing when it does not start.
std::shared_ptr<mdns::BrowseReceiver> start_browse(mdns::Responder& responder, std::string_view type);

// The hits of every service resolved before the deadline, in the order they
// arrived; none at once when no responder can be created.
std::vector<MdnsPrinterHit> mdns_browse_printers(std::chrono::steady_clock::time_point deadline);

}  // namespace discovery
