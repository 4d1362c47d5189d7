#pragma once
// Till events: fire, void and cancel, read from the page's JSON and applied
// to the ticket board.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lan_hub/board/shared_board.hpp"

namespace lan_hub {

struct FireItem {
  std::string id;
  std::optional<std::string> station_id;
  std::optional<std::string> station_name;
  std::string name;
  std::optional<std::string> name_alt;
  std::string qty;
  std::vector<std::string> modifiers;
  std::optional<std::string> notes;
  std::optional<std::int64_t> seat_no;
  std::optional<std::string> course;
};

struct FireEvent {
  std::string cid;
  std::string ticket_no;
  std::optional<std::string> order_type;
  std::optional<std::string> table;
  std::optional<std::int64_t> covers;
  std::optional<std::string> server;
  std::optional<std::string> notes;
  bool allergen_alert = false;
  std::optional<std::string> allergen_note;
  std::optional<std::int64_t> round;
  std::optional<std::string> fired_at;
  std::vector<FireItem> items;
};

struct VoidLine {
  std::string id;
  std::optional<std::string> qty;  // absent: the whole line
};

struct VoidEvent {
  std::string cid;
  std::vector<VoidLine> items;
  std::optional<std::string> reason;
};

struct CancelEvent {
  std::string cid;
  std::optional<std::string> reason;
};

using TillEvent = std::variant<FireEvent, VoidEvent, CancelEvent>;

inline constexpr std::size_t kMaxTickets = 3000;
inline constexpr std::size_t kMaxItemsPerTicket = 300;
inline constexpr std::size_t kMaxModifiers = 30;

// An object with "type" beside the kind's fields, or an array of the tag and
// the kind's values in declared order. The error is the reader's one-line
// description of the first problem.
std::expected<TillEvent, std::string> read_till_event(const Json& value);

// Each runs under the board lock with the event's time stamp.
std::expected<void, std::string> apply_fire_event(HubData& board, const FireEvent& event, std::int64_t now);
bool apply_void_event(HubData& board, const VoidEvent& event, std::int64_t now);
bool apply_cancel_event(HubData& board, const CancelEvent& event, std::int64_t now);

// Trimmed of Unicode white space, clipped to `limit` characters, absent when empty.
std::optional<std::string> clip_opt_chars(const std::optional<std::string>& text, std::size_t limit);

// A quantity text read as a decimal number; nothing when it does not read.
std::optional<double> read_quantity(std::string_view text);

// Fixed notation with four decimals, trailing zeros and point removed.
std::string format_qty_remainder(double value);

// The body of `lan_hub_publish` once the hub is reached: {"changed", "seq"},
// or the refusal of a fire, or the not-running sentence for a stopping hub.
std::expected<Json, std::string> publish_till_event(SharedBoard& board, const TillEvent& event);

}  // namespace lan_hub
