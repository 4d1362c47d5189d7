// Bump requests as the hub reads them after opening the envelope: the reply
// is always one of the known shapes, a bump moves no more items than the
// ticket has and reports the board as it stands, and the plain reader agrees
// with the strict one whenever no field is repeated.
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_check.hpp"
#include "lan_hub/board/bumps.hpp"
#include "lan_hub/service/hub_shared.hpp"
#include "support/json.hpp"

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

lan_hub::HubItem item(std::string id, std::string status) {
  lan_hub::HubItem out;
  out.id = std::move(id);
  out.station_name = "Grill";
  out.name = "Burger";
  out.qty = "1";
  out.status = std::move(status);
  return out;
}

lan_hub::HubData seed_board() {
  lan_hub::HubData board;
  board.branch = "fuzz";
  board.epoch = "e";
  board.seq = 4;
  lan_hub::HubTicket ticket;
  ticket.cid = "T1";
  ticket.ticket_no = "1";
  ticket.order_type = "dine_in";
  ticket.status = "open";
  ticket.created_ms = kNow;
  ticket.updated_ms = kNow;
  ticket.seq = 4;
  ticket.items = {item("a", "queued"), item("b", "cooking"), item("c", "ready"), item("d", "served")};
  board.tickets.emplace(ticket.cid, ticket);
  return board;
}

lan_hub::HubShared& hub() {
  static support::ManualClock clock(kNow);
  static lan_hub::HubShared shared([] {
    lan_hub::HubSettings settings;
    settings.hub_id = "fuzz";
    // A folder that cannot be made: every save fails at once and is only noted.
    settings.state_path = "/proc/orlenta-fuzz/state.json";
    settings.board = seed_board();
    settings.clock = &clock;
    return settings;
  }());
  return shared;
}

void reset(lan_hub::HubShared& shared) { *shared.board.lock() = seed_board(); }

void check_reply(lan_hub::HubShared& shared, const support::Json& reply) {
  fuzz::check(reply.is_object() && reply.contains("ok") && reply.at("ok").is_boolean(), "every reply says ok or not");
  if (!reply.at("ok").get<bool>()) {
    const std::string error = reply.value("error", "");
    fuzz::check(error == "bad bump" || error == "unknown action" || error == "unknown ticket",
                "a refusal is one of the known errors");
    fuzz::check(*shared.board.lock() == seed_board(), "a refused bump leaves the board alone");
    return;
  }
  const auto board = shared.board.lock();
  const lan_hub::HubTicket& ticket = board->tickets.at("T1");
  fuzz::check(reply.at("moved").get<std::uint64_t>() <= ticket.items.size(), "no more items move than there are");
  fuzz::check(reply.at("seq").get<std::uint64_t>() == board->seq, "the reply names the board's seq");
  fuzz::check(reply.at("ticket") == lan_hub::write_hub_ticket(ticket), "the reply shows the ticket as it stands");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto strict = support::parse_json_noting_repeats(fuzz::as_text(data, size));
  if (!strict) return 0;
  lan_hub::HubShared& shared = hub();

  reset(shared);
  const support::Json strict_reply = lan_hub::handle_bump(shared.board, *strict, "kds-1");
  check_reply(shared, strict_reply);

  reset(shared);
  const support::Json plain_reply = lan_hub::handle_bump(shared.board, strict->value, "kds-1");
  check_reply(shared, plain_reply);
  if (strict->repeated.empty()) {
    fuzz::check(plain_reply == strict_reply, "without repeated keys both readers agree");
  }
  return 0;
}
