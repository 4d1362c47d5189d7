// Till events: the reader's verdict is deterministic, an accepted event
// applies to a board without harm, and the board it leaves behind writes
// out to a file that loads back to an equal board.
#include <string>

#include "fuzz_check.hpp"
#include "lan_hub/board/board.hpp"
#include "lan_hub/board/till_events.hpp"

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

std::string verdict(const std::expected<lan_hub::TillEvent, std::string>& event) {
  return event ? std::to_string(event->index()) : "error: " + event.error();
}

void apply(lan_hub::HubData& board, const lan_hub::TillEvent& event, std::int64_t now) {
  if (auto* fire = std::get_if<lan_hub::FireEvent>(&event)) {
    (void)lan_hub::apply_fire_event(board, *fire, now);
  } else if (auto* cancel = std::get_if<lan_hub::CancelEvent>(&event)) {
    lan_hub::apply_cancel_event(board, *cancel, now);
  } else {
    lan_hub::apply_void_event(board, std::get<lan_hub::VoidEvent>(event), now);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto value = support::parse_json(fuzz::as_text(data, size));
  if (!value) return 0;
  auto event = lan_hub::read_till_event(*value);
  fuzz::check(verdict(lan_hub::read_till_event(*value)) == verdict(event), "the reader's verdict is deterministic");
  if (!event) {
    fuzz::check(!event.error().empty(), "a refusal says why");
    return 0;
  }

  lan_hub::HubData board;
  board.branch = "fuzz";
  board.epoch = "e";
  // The same event twice: a repeat fire, void or cancel must keep the board sound.
  apply(board, *event, kNow);
  apply(board, *event, kNow + 1);
  fuzz::check(board.tickets.size() <= lan_hub::kMaxTickets, "the board keeps its ticket limit");
  for (const auto& [cid, ticket] : board.tickets) {
    fuzz::check(cid == ticket.cid, "tickets are filed under their cid");
    fuzz::check(ticket.items.size() <= lan_hub::kMaxItemsPerTicket, "a ticket keeps its item limit");
    fuzz::check(ticket.seq <= board.seq, "no ticket is ahead of the board");
  }
  const std::string bytes = lan_hub::write_hub_data(board);
  auto loaded = lan_hub::read_hub_data(bytes);
  fuzz::check(loaded.has_value(), "the board an event leaves loads again");
  fuzz::check(*loaded == board, "the board an event leaves loads to an equal board");
  return 0;
}
