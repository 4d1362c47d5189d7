/*
 * Moves a ticket's items through queued, cooking, ready and served, or back, at the request of a
 * device or the till. Both callers end in one path: the request is applied inside change_board,
 * which holds the board lock and saves and wakes the pollers if the seq moved, and the reply is
 * built after that lock is released. Device requests arrive as JSON and are checked for shape
 * first; the till passes a request already built.
 */
#include "lan_hub/bumps.hpp"

#include <algorithm>
#include <optional>

#include "lan_hub/board_change.hpp"
#include "lan_hub/hub_state.hpp"

namespace lan_hub {
namespace {

enum class Action { Start, Ready, Served, Recall };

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
      if (!item.started_at) item.started_at = now;
      item.ready_at = now;
      item.status = "ready";
      return true;
    case Action::Served:
      if (s != "queued" && s != "cooking" && s != "ready") return false;
      // Serving fills in a missing ready time but not a missing start: queued to served at 500
      // sets ready_at and served_at to 500 and leaves started_at as it was.
      if (!item.ready_at) item.ready_at = now;
      item.served_at = now;
      item.status = "served";
      return true;
    case Action::Recall:
      // Recall goes back one step a call and clears only the stamp of the step undone; cooking is
      // as far back as it goes.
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

// Takes the array [ticket, items, action] or an object with those names. In the object form items
// may be left out, which gives an empty list, and apply_bump reads that as the whole ticket. A
// null items, or one holding a non-string, refuses the request.
std::optional<BumpRequest> read_bump_request(const Json& value) {
  auto text_list = [](const Json& v) -> std::optional<std::vector<std::string>> {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& e : v) {
      if (!e.is_string()) return std::nullopt;
      out.push_back(e.get<std::string>());
    }
    return out;
  };
  const Json* ticket = nullptr;
  const Json* items = nullptr;
  const Json* action = nullptr;
  if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    ticket = &value[0];
    items = &value[1];
    action = &value[2];
  } else if (value.is_object()) {
    auto member = [&](const char* key) -> const Json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    ticket = member("ticket");
    items = member("items");
    action = member("action");
  } else {
    return std::nullopt;
  }
  if (ticket == nullptr || action == nullptr || !ticket->is_string() || !action->is_string()) return std::nullopt;
  BumpRequest request{ticket->get<std::string>(), {}, action->get<std::string>()};
  if (items != nullptr) {
    auto list = text_list(*items);
    if (!list) return std::nullopt;
    request.items = std::move(*list);
  }
  return request;
}

Json error_reply(std::string_view error) {
  Json out = Json::object();
  out["error"] = error;
  out["ok"] = false;
  return out;
}

// Steps shared by both sides: prune, apply, save and announce, then the
// reply with the seq read under a fresh hold of the board lock.
std::optional<Json> run_bump(HubShared& shared, const BumpRequest& request, std::string_view actor) {
  auto outcome =
      change_board(shared, [&](HubData& board, std::int64_t now) { return apply_bump(board, request, actor, now); });
  if (!outcome) return std::nullopt;
  // board_seq locks the board itself, so it can run only after change_board has let go. Another
  // change may come in between, so this seq can be above the ticket's own.
  return bump_reply(*outcome, outcome->has_value() ? board_seq(shared) : 0);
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
    if (!request.items.empty() && std::ranges::find(request.items, item.id) == request.items.end()) continue;
    // Items without a step for this action are skipped, not refused: "ready" on a queued, a
    // cooking and a served item moves 2 and still replies ok.
    if (!move_item(item, *action, now)) continue;
    item.by = clip_chars(actor, 64);
    ++moved;
  }
  if (moved > 0) {
    ticket.updated_ms = now;
    // One new seq covers the whole bump, however many items moved. With none moved the seq stays,
    // so the bump gives change_board nothing to save or announce.
    ticket.seq = ++board.seq;
  }
  return BumpDone{moved, ticket};
}

Json bump_reply(const BumpOutcome& outcome, std::uint64_t seq) {
  if (!outcome) return error_reply(outcome.error());
  Json out = Json::object();
  out["moved"] = outcome->moved;
  out["ok"] = true;
  out["seq"] = seq;
  out["ticket"] = write_hub_ticket(outcome->ticket);
  return out;
}

Json handle_bump(HubShared& shared, const Json& request, std::string_view device) {
  auto bump = read_bump_request(request);
  if (!bump) return error_reply("bad bump");
  auto reply = run_bump(shared, *bump, device);
  return reply ? std::move(*reply) : error_reply(kHubNotRunning);
}

Json handle_bump(HubShared& shared, const StrictJson& request, std::string_view device) {
  static constexpr std::string_view kFields[] = {"ticket", "items", "action"};
  if (request.repeats_any(request.value, kFields)) return error_reply("bad bump");
  return handle_bump(shared, request.value, device);
}

std::expected<Json, std::string> bump_from_till(HubShared& shared, const BumpRequest& request) {
  auto reply = run_bump(shared, request, "till");
  // Only a stopping hub is an error here; a refused bump comes back as JSON with ok false.
  if (!reply) return std::unexpected(std::string(kHubNotRunning));
  return std::move(*reply);
}

}  // namespace lan_hub
