#pragma once
// The kitchen ticket board: its records, their strict readers and ordered
// writers, the board file, the 24-hour prune and the character clip.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace lan_hub {

using support::Json;

struct HubItem {
  std::string id;
  std::optional<std::string> station_id;
  std::string station_name;
  std::string name;
  std::optional<std::string> name_alt;
  std::string qty;
  std::vector<std::string> modifiers;
  std::string notes;
  std::optional<std::int64_t> seat_no;
  std::optional<std::string> course;
  std::optional<std::int64_t> round;
  std::string status;
  std::optional<std::string> fired_at;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> ready_at;
  std::optional<std::int64_t> served_at;
  std::optional<std::int64_t> cancelled_at;
  std::optional<std::string> by;

  friend bool operator==(const HubItem&, const HubItem&) = default;
};

struct HubTicket {
  std::string cid;
  std::string ticket_no;
  std::string order_type;
  std::optional<std::string> table;
  std::optional<std::int64_t> covers;
  std::optional<std::string> server;
  std::string notes;
  bool allergen_alert = false;
  std::optional<std::string> allergen_note;
  std::string status;
  std::optional<std::string> cancel_reason;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
  std::uint64_t seq = 0;
  std::vector<HubItem> items;

  friend bool operator==(const HubTicket&, const HubTicket&) = default;
};

struct HubData {
  std::uint32_t v = 1;
  std::string branch;
  std::string epoch;
  std::uint64_t seq = 0;
  // By cid, in byte order: the file and the views list tickets in this order.
  std::map<std::string, HubTicket> tickets;

  friend bool operator==(const HubData&, const HubData&) = default;
};

inline constexpr std::int64_t kTicketLifeMs = 86'400'000;

// Strict readers: object or array form, exact types, no field twice, nothing
// after the value. Failure means the text is not used; the reason is never shown.
std::optional<HubData> read_hub_data(std::string_view text);
std::optional<HubTicket> read_hub_ticket(std::string_view text);
std::optional<HubItem> read_hub_item(std::string_view text);

// The board file's bytes: compact JSON, every key always written, in declared order.
std::string write_hub_data(const HubData& board);

// The reply form: the same keys and values as a JSON value (keys in byte order).
Json write_hub_ticket(const HubTicket& ticket);
Json write_hub_items(const std::vector<HubItem>& items);

// A new, empty board for `branch` under a fresh random epoch.
HubData fresh_hub_board(std::string_view branch);

// The stored board for `branch`, pruned at `now`; a fresh board whenever the
// file is missing, unreadable, not a board, of another version or branch.
// Writes nothing.
HubData load_hub_board(const std::filesystem::path& path, std::string_view branch, std::int64_t now);

// Removes tickets last changed 24 hours or more before `now`; true when any went.
bool prune_old_tickets(HubData& board, std::int64_t now);

// Replaces the board file so that after a crash it holds either the old or
// the new board; creates missing folders. Saves of every hub in the process
// are serialised. The error is the system's description of the failing step.
std::expected<void, std::string> save_hub_board(const std::filesystem::path& path, const HubData& board);

// The first `n` characters (Unicode scalar values) of a UTF-8 text.
std::string clip_chars(std::string_view text, std::size_t n);

}  // namespace lan_hub
