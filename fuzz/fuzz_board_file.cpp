// The board file's strict reader: a board that loads writes out to bytes
// that load to an equal board and write out to the same bytes again; the
// pruning that follows every load leaves only tickets younger than a day.
#include <string>

#include "fuzz_check.hpp"
#include "lan_hub/board/board.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto board = lan_hub::read_hub_data(fuzz::as_text(data, size));
  if (!board) return 0;
  const std::string bytes = lan_hub::write_hub_data(*board);
  auto again = lan_hub::read_hub_data(bytes);
  fuzz::check(again.has_value(), "a written board loads");
  fuzz::check(*again == *board, "a written board loads to an equal board");
  fuzz::check(lan_hub::write_hub_data(*again) == bytes, "a board writes out the same bytes twice");

  constexpr std::int64_t kNow = 1'700'000'000'000;
  lan_hub::prune_old_tickets(*board, kNow);
  for (const auto& [cid, ticket] : board->tickets) {
    fuzz::check(ticket.updated_ms > kNow - lan_hub::kTicketLifeMs, "pruning leaves only young tickets");
  }
  return 0;
}
