#include "lan_hub/board.hpp"

#include <array>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>

#include <openssl/rand.h>

#include "framework/core/fault.hpp"
#include "lan_hub/hub_time.hpp"
#include "lan_hub/strict_json.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"

namespace lan_hub {
namespace {

using OrderedJson = nlohmann::ordered_json;

// A board file larger than this is treated as unusable rather than read.
constexpr std::size_t kMaxBoardFileBytes = 256u * 1024 * 1024;

constexpr std::array<std::string_view, 18> kItemFields{
    "id",    "station_id", "station_name", "name",     "name_alt", "qty",        "modifiers",    "notes",
    "seat_no", "course",   "round",        "status",   "fired_at", "started_at", "ready_at",     "served_at",
    "cancelled_at", "by"};
constexpr std::array<std::string_view, 15> kTicketFields{
    "cid",    "ticket_no",     "order_type", "table",      "covers",     "server", "notes", "allergen_alert",
    "allergen_note", "status", "cancel_reason", "created_ms", "updated_ms", "seq",    "items"};
constexpr std::array<std::string_view, 5> kDataFields{"v", "branch", "epoch", "seq", "tickets"};

// The values of one record's fields by declared position; nullptr for a
// field that was not given. Nothing when the value is no record.
template <std::size_t N>
std::optional<std::array<const Json*, N>> record_fields(const StrictJson& doc, const Json& value,
                                                        const std::array<std::string_view, N>& names) {
  std::array<const Json*, N> fields{};
  if (value.is_array()) {
    if (value.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  if (!value.is_object() || doc.has_duplicate_key(value)) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(names[i]);
    if (it != value.end()) fields[i] = &*it;
  }
  return fields;
}

// Field readers: false fails the record. "Required" readers refuse a missing
// field; the others take the missing-key value. null is taken only by optionals.
bool text(const Json* v, std::string& out, bool required) {
  if (v == nullptr) return !required;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool opt_text(const Json* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

std::optional<std::int64_t> as_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

bool i64(const Json* v, std::int64_t& out) {
  if (v == nullptr) return false;
  auto n = as_i64(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool opt_i64(const Json* v, std::optional<std::int64_t>& out) {
  if (v == nullptr || v->is_null()) return true;
  auto n = as_i64(*v);
  if (!n) return false;
  out = *n;
  return true;
}

bool unsigned_int(const Json* v, std::uint64_t& out, std::uint64_t max) {
  if (v == nullptr || !v->is_number_unsigned()) return false;
  const auto n = v->get<std::uint64_t>();
  if (n > max) return false;
  out = n;
  return true;
}

bool boolean(const Json* v, bool& out) {
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool text_list(const Json* v, std::vector<std::string>& out) {
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  for (const Json& e : *v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

std::optional<HubItem> item_from(const StrictJson& doc, const Json& value) {
  auto f = record_fields(doc, value, kItemFields);
  if (!f) return std::nullopt;
  HubItem it;
  const bool ok = text((*f)[0], it.id, true) && opt_text((*f)[1], it.station_id) &&
                  text((*f)[2], it.station_name, false) && text((*f)[3], it.name, true) &&
                  opt_text((*f)[4], it.name_alt) && text((*f)[5], it.qty, true) && text_list((*f)[6], it.modifiers) &&
                  text((*f)[7], it.notes, false) && opt_i64((*f)[8], it.seat_no) && opt_text((*f)[9], it.course) &&
                  opt_i64((*f)[10], it.round) && text((*f)[11], it.status, true) &&
                  opt_text((*f)[12], it.fired_at) && opt_i64((*f)[13], it.started_at) &&
                  opt_i64((*f)[14], it.ready_at) && opt_i64((*f)[15], it.served_at) &&
                  opt_i64((*f)[16], it.cancelled_at) && opt_text((*f)[17], it.by);
  if (!ok) return std::nullopt;
  return it;
}

std::optional<HubTicket> ticket_from(const StrictJson& doc, const Json& value) {
  auto f = record_fields(doc, value, kTicketFields);
  if (!f) return std::nullopt;
  HubTicket t;
  const bool ok = text((*f)[0], t.cid, true) && text((*f)[1], t.ticket_no, true) &&
                  text((*f)[2], t.order_type, false) && opt_text((*f)[3], t.table) && opt_i64((*f)[4], t.covers) &&
                  opt_text((*f)[5], t.server) && text((*f)[6], t.notes, false) && boolean((*f)[7], t.allergen_alert) &&
                  opt_text((*f)[8], t.allergen_note) && text((*f)[9], t.status, true) &&
                  opt_text((*f)[10], t.cancel_reason) && i64((*f)[11], t.created_ms) && i64((*f)[12], t.updated_ms) &&
                  unsigned_int((*f)[13], t.seq, std::numeric_limits<std::uint64_t>::max());
  const Json* items = (*f)[14];
  if (!ok || items == nullptr || !items->is_array()) return std::nullopt;
  t.items.reserve(items->size());
  for (const Json& element : *items) {
    auto item = item_from(doc, element);
    if (!item) return std::nullopt;
    t.items.push_back(std::move(*item));
  }
  return t;
}

std::optional<HubData> data_from(const StrictJson& doc, const Json& value) {
  auto f = record_fields(doc, value, kDataFields);
  if (!f) return std::nullopt;
  HubData board;
  std::uint64_t version = 0;
  const bool ok = unsigned_int((*f)[0], version, std::numeric_limits<std::uint32_t>::max()) &&
                  text((*f)[1], board.branch, true) && text((*f)[2], board.epoch, true) &&
                  unsigned_int((*f)[3], board.seq, std::numeric_limits<std::uint64_t>::max());
  const Json* tickets = (*f)[4];
  if (!ok || tickets == nullptr || !tickets->is_object()) return std::nullopt;
  board.v = static_cast<std::uint32_t>(version);
  // A ticket key given twice was already resolved by the parser: the later one wins.
  for (const auto& [key, element] : tickets->items()) {
    auto ticket = ticket_from(doc, element);
    if (!ticket) return std::nullopt;
    board.tickets.insert_or_assign(key, std::move(*ticket));
  }
  return board;
}

template <class Record>
std::optional<Record> read_text(std::string_view text,
                                std::optional<Record> (*from)(const StrictJson&, const Json&)) {
  auto doc = parse_strict_json(text);
  if (!doc) return std::nullopt;
  return from(*doc, doc->value);
}

template <class J, class T>
J optional_value(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

// One builder for both forms: with the ordered type keys keep this (declared)
// order, with the program's JSON type they come out in byte order.
template <class J>
J item_json(const HubItem& it) {
  J j = J::object();
  j["id"] = it.id;
  j["station_id"] = optional_value<J>(it.station_id);
  j["station_name"] = it.station_name;
  j["name"] = it.name;
  j["name_alt"] = optional_value<J>(it.name_alt);
  j["qty"] = it.qty;
  j["modifiers"] = it.modifiers;
  j["notes"] = it.notes;
  j["seat_no"] = optional_value<J>(it.seat_no);
  j["course"] = optional_value<J>(it.course);
  j["round"] = optional_value<J>(it.round);
  j["status"] = it.status;
  j["fired_at"] = optional_value<J>(it.fired_at);
  j["started_at"] = optional_value<J>(it.started_at);
  j["ready_at"] = optional_value<J>(it.ready_at);
  j["served_at"] = optional_value<J>(it.served_at);
  j["cancelled_at"] = optional_value<J>(it.cancelled_at);
  j["by"] = optional_value<J>(it.by);
  return j;
}

template <class J>
J items_json(const std::vector<HubItem>& items) {
  J out = J::array();
  for (const HubItem& it : items) out.push_back(item_json<J>(it));
  return out;
}

template <class J>
J ticket_json(const HubTicket& t) {
  J j = J::object();
  j["cid"] = t.cid;
  j["ticket_no"] = t.ticket_no;
  j["order_type"] = t.order_type;
  j["table"] = optional_value<J>(t.table);
  j["covers"] = optional_value<J>(t.covers);
  j["server"] = optional_value<J>(t.server);
  j["notes"] = t.notes;
  j["allergen_alert"] = t.allergen_alert;
  j["allergen_note"] = optional_value<J>(t.allergen_note);
  j["status"] = t.status;
  j["cancel_reason"] = optional_value<J>(t.cancel_reason);
  j["created_ms"] = t.created_ms;
  j["updated_ms"] = t.updated_ms;
  j["seq"] = t.seq;
  j["items"] = items_json<J>(t.items);
  return j;
}

// Saves of every hub of the process go one at a time, so an old hub's last
// save can never interleave with a new hub's save of the same file.
std::mutex& save_lock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

}  // namespace

std::optional<HubData> read_hub_data(std::string_view text) { return read_text<HubData>(text, &data_from); }
std::optional<HubTicket> read_hub_ticket(std::string_view text) { return read_text<HubTicket>(text, &ticket_from); }
std::optional<HubItem> read_hub_item(std::string_view text) { return read_text<HubItem>(text, &item_from); }

std::string write_hub_data(const HubData& board) {
  OrderedJson j = OrderedJson::object();
  j["v"] = board.v;
  j["branch"] = board.branch;
  j["epoch"] = board.epoch;
  j["seq"] = board.seq;
  OrderedJson tickets = OrderedJson::object();
  for (const auto& [key, ticket] : board.tickets) tickets[key] = ticket_json<OrderedJson>(ticket);
  j["tickets"] = std::move(tickets);
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Json write_hub_ticket(const HubTicket& ticket) { return ticket_json<Json>(ticket); }
Json write_hub_items(const std::vector<HubItem>& items) { return items_json<Json>(items); }

HubData fresh_hub_board(std::string_view branch) {
  std::array<std::uint8_t, 8> drawn{};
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
  if (!board || board->branch != branch || board->v != 1) return fresh_hub_board(branch);
  prune_old_tickets(*board, now);
  return std::move(*board);
}

bool prune_old_tickets(HubData& board, std::int64_t now) {
  const auto removed = std::erase_if(board.tickets, [now](const auto& entry) {
    return elapsed_more_than(entry.second.updated_ms, now, kTicketLifeMs - 1);
  });
  return removed > 0;
}

std::expected<void, std::string> save_hub_board(const std::filesystem::path& path, const HubData& board) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(support::c_locale_error_text(error.value()));
  }
  const std::string bytes = write_hub_data(board);
  std::lock_guard lock(save_lock());
  return support::write_file_atomic(path, bytes);
}

std::string clip_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return std::string(text.substr(0, end));
}

}  // namespace lan_hub
