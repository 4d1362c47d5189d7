/*
 * Describes the board's records as field tables and lets the shared JSON code read and write them,
 * then adds the file handling on top. The three tables drive both directions, so a field is added
 * or changed in one place. Loading reads, checks the branch and version, and prunes expired
 * tickets, or else starts a fresh board with a random epoch. Saving builds the text first and then
 * replaces the file under a process-wide lock.
 */
#include "lan_hub/board/board.hpp"

#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <system_error>
#include <type_traits>

#include "framework/core/fault.hpp"
#include "lan_hub/hub_time.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"
#include "support/json_record.hpp"
#include "support/unicode.hpp"

namespace lan_hub {

// The board's records in declared order, which is also the file's order.
constexpr auto json_record(std::type_identity<HubItem>) {
  using support::defaulted_field, support::optional_field, support::required_field;
  // The type_identity parameter only selects the overload, and its template argument makes this
  // namespace visible to argument-dependent lookup, so the table must stay beside the record
  // types. The keys are what the file stores: renaming a required one makes existing boards
  // unreadable, and loading would then start afresh.
  return support::record_table("HubItem", required_field("id", &HubItem::id),
                               optional_field("station_id", &HubItem::station_id),
                               defaulted_field("station_name", &HubItem::station_name),
                               required_field("name", &HubItem::name), optional_field("name_alt", &HubItem::name_alt),
                               required_field("qty", &HubItem::qty),
                               defaulted_field("modifiers", &HubItem::modifiers),
                               defaulted_field("notes", &HubItem::notes), optional_field("seat_no", &HubItem::seat_no),
                               optional_field("course", &HubItem::course), optional_field("round", &HubItem::round),
                               required_field("status", &HubItem::status),
                               optional_field("fired_at", &HubItem::fired_at),
                               optional_field("started_at", &HubItem::started_at),
                               optional_field("ready_at", &HubItem::ready_at),
                               optional_field("served_at", &HubItem::served_at),
                               optional_field("cancelled_at", &HubItem::cancelled_at),
                               optional_field("by", &HubItem::by));
}

constexpr auto json_record(std::type_identity<HubTicket>) {
  using support::defaulted_field, support::optional_field, support::required_field;
  // Items are a required list of HubItem, whose own table is declared above. The seq and the two
  // times are required as well, while a ticket without a table, covers or server is still valid.
  return support::record_table(
      "HubTicket", required_field("cid", &HubTicket::cid), required_field("ticket_no", &HubTicket::ticket_no),
      defaulted_field("order_type", &HubTicket::order_type), optional_field("table", &HubTicket::table),
      optional_field("covers", &HubTicket::covers), optional_field("server", &HubTicket::server),
      defaulted_field("notes", &HubTicket::notes), defaulted_field("allergen_alert", &HubTicket::allergen_alert),
      optional_field("allergen_note", &HubTicket::allergen_note), required_field("status", &HubTicket::status),
      optional_field("cancel_reason", &HubTicket::cancel_reason), required_field("created_ms", &HubTicket::created_ms),
      required_field("updated_ms", &HubTicket::updated_ms), required_field("seq", &HubTicket::seq),
      required_field("items", &HubTicket::items));
}

// A ticket key given twice keeps the later ticket; the earlier one must
// still be a ticket, or the file is not used.
constexpr auto json_record(std::type_identity<HubData>) {
  using support::required_field;
  // The version is only read as a number here; load_hub_board decides which value is usable.
  return support::record_table("HubData", required_field("v", &HubData::v),
                               required_field("branch", &HubData::branch), required_field("epoch", &HubData::epoch),
                               required_field("seq", &HubData::seq), required_field("tickets", &HubData::tickets));
}

namespace {

// The reason of a failure is never shown: it only decides that the file is not used.
template <class Record>
std::optional<Record> read_text(std::string_view text) {
  // Reduces a detailed read result to a record or nothing; the record is moved out, so a large
  // board is not copied.
  auto record = support::read_json_text<Record>(text);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// A board file larger than this is treated as unusable rather than read.
constexpr std::size_t kMaxBoardFileBytes = 256u * 1024 * 1024;

// Saves of every hub of the process go one at a time, so an old hub's last
// save can never interleave with a new hub's save of the same file.
std::mutex& save_lock() {
  // Allocated once and not destroyed, so a save during static destruction still finds a live
  // mutex.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

}  // namespace

std::optional<HubData> read_hub_data(std::string_view text) { return read_text<HubData>(text); }
std::optional<HubTicket> read_hub_ticket(std::string_view text) { return read_text<HubTicket>(text); }
std::optional<HubItem> read_hub_item(std::string_view text) { return read_text<HubItem>(text); }

// Gives text for the file, whereas the two writers below return JSON values that a caller can
// place in a larger reply.
std::string write_hub_data(const HubData& board) { return support::json_text(board); }

Json write_hub_ticket(const HubTicket& ticket) { return support::to_json(ticket); }

Json write_hub_items(const std::vector<HubItem>& items) { return support::to_json(items); }

HubData fresh_hub_board(std::string_view branch) {
  std::array<std::uint8_t, 8> drawn{};
  // RAND_bytes reports success as 1, and any other result raises a fault, so the zeroed array is
  // not used as an epoch. The eight bytes become 16 hex digits.
  if (RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1) fw::raise_fault("the random source failed");
  HubData board;
  board.branch = std::string(branch);
  board.epoch = support::hex_encode(drawn);
  return board;
}

HubData load_hub_board(const std::filesystem::path& path, std::string_view branch, std::int64_t now) {
  auto bytes = support::read_file_limited(path, kMaxBoardFileBytes);
  if (!bytes) return fresh_hub_board(branch);
  auto board = read_hub_data(*bytes);
  // A board of another branch or version is treated like an unreadable one. The check comes before
  // pruning, so only a board that will be used is changed.
  if (!board || board->branch != branch || board->v != 1) return fresh_hub_board(branch);
  prune_old_tickets(*board, now);
  return std::move(*board);
}

// Removes tickets by the age of their last update, not of their creation, and returns true if at
// least one went.
bool prune_old_tickets(HubData& board, std::int64_t now) {
  const auto removed = std::erase_if(board.tickets, [now](const auto& entry) {
    // One less than the life turns a strict comparison into an inclusive one: for a life of 1000
    // ms, an age of 999 is kept and 1000 is removed.
    return elapsed_more_than(entry.second.updated_ms, now, kTicketLifeMs - 1);
  });
  return removed > 0;
}

std::expected<void, std::string> save_hub_board(const std::filesystem::path& path, const HubData& board) {
  // A path that is only a file name has no parent folder, so there is nothing to create.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(support::c_locale_error_text(error.value()));
  }
  // Building the text outside the lock keeps the time other savers wait down to the write itself.
  const std::string bytes = write_hub_data(board);
  std::lock_guard lock(save_lock());
  return support::write_file_atomic(path, bytes);
}

// Limits by code points, so the result may hold more than n bytes; text with n or fewer characters
// comes back whole.
std::string clip_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      // Tested before counting, so the loop ends at the first byte of character n + 1, and the
      // continuation bytes of character n are kept.
      if (count == n) break;
      ++count;
    }
  }
  return std::string(text.substr(0, end));
}

}  // namespace lan_hub
