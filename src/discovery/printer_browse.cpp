/*
 * Starts one browse per printer service type on a single responder, then polls the receivers in
 * turn until the deadline. Each resolved service is expanded into hits at once, and the browses
 * are stopped before the responder is shut down.
 */
#include "discovery/printer_browse.hpp"

#include <algorithm>
#include <thread>

namespace discovery {
namespace {

// The pause after a pass over the browses that found nothing new.
constexpr std::chrono::milliseconds kIdlePause{50};

}  // namespace

std::shared_ptr<mdns::BrowseReceiver> start_browse(mdns::Responder& responder, std::string_view type) {
  return responder.browse(type);
}

std::vector<MdnsPrinterHit> mdns_browse_printers(std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  auto responder = mdns::Responder::create();
  if (!responder) return {};
  std::vector<std::shared_ptr<mdns::BrowseReceiver>> receivers;
  for (const auto type : kPrinterServiceTypes) {
    if (auto receiver = start_browse(*responder, type)) receivers.push_back(std::move(receiver));
  }

  std::vector<MdnsPrinterHit> hits;
  while (Clock::now() < deadline) {
    bool active = false;
    for (const auto& receiver : receivers) {
      if (Clock::now() >= deadline) break;
      while (auto service = receiver->try_next()) {
        active = true;
        std::ranges::move(printer_hits(*service), std::back_inserter(hits));
      }
    }
    // Sleeps only after a pass without news, and for no longer than the time left. If the deadline
    // has passed meanwhile, the duration is not positive and the sleep returns immediately.
    if (!active) std::this_thread::sleep_for(std::min<Clock::duration>(kIdlePause, deadline - Clock::now()));
  }

  for (const auto type : kPrinterServiceTypes) responder->stop_browse(type);
  responder->shutdown();
  return hits;
}

}  // namespace discovery
