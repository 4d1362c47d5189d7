/*
 * Reads bump requests from devices and the till and moves the items of one ticket through queued,
 * cooking, ready and served, or back. Both device entry points parse their JSON in answer_bump and
 * then meet the till's path in run_bump. That runs apply_bump inside change_board, so the prune,
 * the moves and the save happen under one hold of the board lock. The reply is built only after
 * that hold has ended, from a copy of the ticket.
 */
#include "lan_hub/board/bumps.hpp"

#include <algorithm>
#include <optional>

#include "lan_hub/board/board_change.hpp"
#include "lan_hub/json_fields.hpp"
#include "support/json_record.hpp"

namespace lan_hub {

constexpr auto json_record(std::type_identity<BumpRequest>) {
  using support::defaulted_field, support::required_field;
  // A request may leave out its items; the list is then empty, which apply_bump takes as the whole
  // ticket.
  return support::record_table("BumpRequest", required_field("ticket", &BumpRequest::ticket),
                               defaulted_field("items", &BumpRequest::items),
                               required_field("action", &BumpRequest::action));
}

namespace {

enum class Action { Start, Ready, Served, Recall };

// Words match exactly, case included, so "Ready" names no action.
std::optional<Action> action_named(std::string_view word) {
  if (word == "start") return Action::Start;
  if (word == "ready") return Action::Ready;
  if (word == "served") return Action::Served;
  if (word == "recall") return Action::Recall;
  return std::nullopt;
}

// One step of one item; false when the pair of action and status has no row.
bool move_item(HubItem& item, Action action, std::int64_t now) {
  const std::string& s = item.status;
  switch (action) {
    case Action::Start:
      if (s != "queued") return false;
      item.started_at = now;
      item.status = "cooking";
      return true;
    case Action::Ready:
      if (s != "queued" && s != "cooking") return false;
      // An item bumped straight from queued gets the same stamp for start and ready; one that was
      // started or recalled keeps its earlier start.
      if (!item.started_at) item.started_at = now;
      item.ready_at = now;
      item.status = "ready";
      return true;
    case Action::Served:
      if (s != "queued" && s != "cooking" && s != "ready") return false;
      if (!item.ready_at) item.ready_at = now;
      item.served_at = now;
      item.status = "served";
      return true;
    case Action::Recall:
      // Recall undoes one step per call: served goes to ready with its ready_at kept, and a second
      // recall goes on to cooking. Nothing returns to queued.
      if (s == "served") {
        item.served_at.reset();
        item.status = "ready";
        return true;
      }
      if (s == "ready") {
        item.ready_at.reset();
        item.status = "cooking";
        return true;
      }
      return false;
  }
  return false;
}

// Steps shared by both sides: prune, apply, save and announce, then the
// reply with the seq read under a fresh hold of the board lock.
std::optional<Json> run_bump(SharedBoard& board, const BumpRequest& request, std::string_view actor) {
  auto outcome =
      change_board(board, [&](HubData& data, std::int64_t now) { return apply_bump(data, request, actor, now); });
  if (!outcome) return std::nullopt;
  // A refusal carries no seq, so 0 is passed and the lock is not taken again. On success the seq
  // may already be higher than the ticket's own, as another change can come in between.
  return bump_reply(*outcome, outcome->has_value() ? board_seq(board) : 0);
}

Json answer_bump(SharedBoard& board, const Json& request, const support::ReadContext& reading,
                 std::string_view device) {
  auto bump = support::read_json<BumpRequest>(request, reading);
  if (!bump) return refusal("bad bump");
  auto reply = run_bump(board, *bump, device);
  return reply ? std::move(*reply) : refusal(kHubNotRunning);
}

}  // namespace

BumpOutcome apply_bump(HubData& board, const BumpRequest& request, std::string_view actor, std::int64_t now) {
  const auto action = action_named(request.action);
  if (!action) return std::unexpected(std::string("unknown action"));
  auto found = board.tickets.find(request.ticket);
  if (found == board.tickets.end()) return std::unexpected(std::string("unknown ticket"));
  HubTicket& ticket = found->second;
  std::uint64_t moved = 0;
  for (HubItem& item : ticket.items) {
    // Ids that are not on the ticket are ignored without an error.
    if (!request.items.empty() && std::ranges::find(request.items, item.id) == request.items.end()) continue;
    // Items whose status does not allow the action are passed over, so "start" on one queued and
    // one served item gives a count of 1.
    if (!move_item(item, *action, now)) continue;
    item.by = clip_chars(actor, 64);
    ++moved;
  }
  // With no item moved the seq stays, so change_board sees no change from the bump; the caller
  // still gets a success with a count of 0.
  if (moved > 0) {
    ticket.updated_ms = now;
    ticket.seq = ++board.seq;
  }
  return BumpDone{moved, ticket};
}

Json bump_reply(const BumpOutcome& outcome, std::uint64_t seq) {
  if (!outcome) return refusal(outcome.error());
  Json out = Json::object();
  out["moved"] = outcome->moved;
  out["ok"] = true;
  out["seq"] = seq;
  out["ticket"] = write_hub_ticket(outcome->ticket);
  return out;
}

Json handle_bump(SharedBoard& board, const Json& request, std::string_view device) {
  return answer_bump(board, request, support::ReadContext{}, device);
}

Json handle_bump(SharedBoard& board, const support::ParsedJson& request, std::string_view device) {
  return answer_bump(board, request.value, support::ReadContext{&request.repeated}, device);
}

// Refusals such as an unknown ticket come back as an ordinary reply value; the error side is used
// for a stopping hub alone.
std::expected<Json, std::string> bump_from_till(SharedBoard& board, const BumpRequest& request) {
  auto reply = run_bump(board, request, "till");
  if (!reply) return std::unexpected(std::string(kHubNotRunning));
  return std::move(*reply);
}

}  // namespace lan_hub
