/*
 * Turns the shared board into the JSON that its readers ask for. Both poll handlers parse the
 * request, lock the board, sleep on it until there is news or the wait ends, and build the reply
 * under the lock they hold on waking, so epoch, seq and tickets describe one state of the board.
 * The feed sends full tickets above the poller's seq, while the board view is sent whole each
 * time. The till's view uses the feed's ticket list without waiting.
 */
#include "lan_hub/board/views.hpp"

#include <algorithm>
#include <chrono>

#include "lan_hub/json_fields.hpp"

namespace lan_hub {
namespace {

struct PollRequest {
  std::uint64_t since = 0;
  std::optional<std::string> epoch;
  std::uint64_t wait_seconds = 0;
};

// Unreadable fields take their defaults, so a malformed poll answers at once.
PollRequest read_poll(const Json& request) {
  PollRequest out;
  if (!request.is_object()) return out;
  out.since = u64_member_or_zero(request, "since");
  out.wait_seconds = std::min(u64_member_or_zero(request, "wait"), kMaxWaitSeconds);
  // A missing or non-string epoch stays empty, which switches off the epoch comparison in both
  // handlers.
  if (auto it = request.find("epoch"); it != request.end() && it->is_string()) out.epoch = it->get<std::string>();
  return out;
}

// Waits on the board until `answer_now` holds, `wait_seconds` on the hub's
// steady clock pass, or the hub stops.
template <class Ready>
void wait_for_news(SharedBoard& board, SharedBoard::Locked& locked, std::uint64_t wait_seconds, Ready answer_now) {
  // The deadline is fixed once, so early wake-ups cannot stretch the wait; with a wait of 0 it has
  // passed at the first check. The result is dropped: callers build their reply the same way after
  // news, a time-out or a stop.
  board.run.wait_until(locked, board.run.clock.steady_now() + std::chrono::seconds(wait_seconds), answer_now);
}

}  // namespace

std::vector<HubTicket> tickets_since(const std::map<std::string, HubTicket>& tickets, std::uint64_t since) {
  std::vector<HubTicket> out;
  for (const auto& [cid, ticket] : tickets) {
    // Strictly above: with since 5, seqs 7, 5 and 6 come out as 6 and 7 after the sort.
    if (ticket.seq > since) out.push_back(ticket);
  }
  std::ranges::stable_sort(out, {}, &HubTicket::seq);
  return out;
}

Json write_ticket_list(const std::vector<HubTicket>& tickets) {
  Json out = Json::array();
  for (const HubTicket& ticket : tickets) out.push_back(write_hub_ticket(ticket));
  return out;
}

Json board_item_views(const std::vector<const HubItem*>& live_items) {
  Json out = Json::array();
  for (const HubItem* item : live_items) {
    const std::string& s = item->status;
    Json view = Json::object();
    view["id"] = item->id;
    view["name"] = item->name;
    view["quantity"] = item->qty;
    // Served is shown as ready, and a status outside these three as queued; the exact word travels
    // in "status".
    view["state"] = s == "cooking" ? "cooking" : (s == "ready" || s == "served") ? "ready" : "queued";
    view["status"] = s;
    out.push_back(std::move(view));
  }
  return out;
}

std::optional<Json> board_ticket_view(const HubTicket& ticket) {
  if (ticket.status != "open") return std::nullopt;
  std::vector<const HubItem*> live;
  for (const HubItem& item : ticket.items) {
    if (item.status != "cancelled") live.push_back(&item);
  }
  if (live.empty()) return std::nullopt;
  if (std::ranges::all_of(live, [](const HubItem* i) { return i->status == "served"; })) return std::nullopt;

  std::uint64_t ready_count = 0;
  std::optional<std::int64_t> latest_ready;
  for (const HubItem* item : live) {
    if (item->status == "ready" || item->status == "served") ++ready_count;
    // An item can count as ready without a stamp. Stamps 100 and 250 give 250, but ready_ms below
    // stays null while one live item is not ready.
    if (item->ready_at && (!latest_ready || *item->ready_at > *latest_ready)) latest_ready = item->ready_at;
  }
  const bool all_ready = ready_count == live.size();

  Json view = Json::object();
  view["id"] = ticket.cid;
  view["ticket_no"] = ticket.ticket_no;
  view["order_type"] = ticket.order_type;
  view["table_code"] = ticket.table ? Json(*ticket.table) : Json(nullptr);
  view["created_ms"] = ticket.created_ms;
  view["updated_ms"] = ticket.updated_ms;
  view["ready_ms"] = all_ready && latest_ready ? Json(*latest_ready) : Json(nullptr);
  view["item_count"] = static_cast<std::uint64_t>(live.size());
  view["ready_count"] = ready_count;
  view["all_ready"] = all_ready;
  view["items"] = ticket.order_type == "dine_in" ? board_item_views(live) : Json::array();
  return view;
}

Json handle_feed(SharedBoard& shared_board, const Json& request) {
  const PollRequest poll = read_poll(request);
  auto locked = shared_board.lock();
  const HubData& board = *locked;
  // A poller at 40 against a board at 12, or one that names another epoch, is told to start over.
  auto must_reset = [&] { return poll.since > board.seq || (poll.epoch && *poll.epoch != board.epoch); };
  wait_for_news(shared_board, locked, poll.wait_seconds, [&] { return must_reset() || board.seq > poll.since; });
  // Asked again after the wait, since the board may have changed while the lock was released.
  const bool reset = must_reset();
  Json out = Json::object();
  out["epoch"] = board.epoch;
  out["reset"] = reset;
  out["seq"] = board.seq;
  out["tickets"] = write_ticket_list(tickets_since(board.tickets, reset ? 0 : poll.since));
  return out;
}

Json handle_board(SharedBoard& shared_board, const Json& request) {
  const PollRequest poll = read_poll(request);
  auto locked = shared_board.lock();
  const HubData& board = *locked;
  // A poller ahead of the board is answered at once too, as the test is for a difference. The
  // reply carries the whole view, so it needs no reset flag.
  wait_for_news(shared_board, locked, poll.wait_seconds,
                [&] { return board.seq != poll.since || (poll.epoch && *poll.epoch != board.epoch); });
  Json tickets = Json::array();
  for (const auto& [cid, ticket] : board.tickets) {
    if (auto view = board_ticket_view(ticket)) tickets.push_back(std::move(*view));
  }
  Json out = Json::object();
  out["epoch"] = board.epoch;
  out["seq"] = board.seq;
  out["tickets"] = std::move(tickets);
  return out;
}

Json hub_state_view(SharedBoard& shared_board, std::uint64_t since) {
  const auto board = shared_board.lock();
  Json out = Json::object();
  out["epoch"] = board->epoch;
  out["reset"] = false;
  out["seq"] = board->seq;
  // Here since is used as given even when it is above the board's seq, where the feed would fall
  // back to 0.
  out["tickets"] = write_ticket_list(tickets_since(board->tickets, since));
  return out;
}

}  // namespace lan_hub
