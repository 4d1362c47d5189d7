/*
 * Turns the ticket board into JSON text and back, and keeps it in a file. Reading parses strictly,
 * then goes from board to tickets to items, and one bad field anywhere rejects the whole text, so
 * a half-read board does not come out. Writing walks a single field list per record, fed either to
 * a text sink for the file or to a tree sink for replies. Loading falls back to a fresh board with
 * a new random epoch when the file cannot be used, and drops expired tickets otherwise. Saving
 * replaces the file under a process-wide lock.
 */
#include "lan_hub/board.hpp"

#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <concepts>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>

#include "framework/core/fault.hpp"
#include "lan_hub/hub_time.hpp"
#include "lan_hub/strict_json.hpp"
#include "support/files.hpp"
#include "support/hex.hpp"
#include "support/unicode.hpp"

namespace lan_hub {
namespace {

// A board file larger than this is treated as unusable rather than read.
constexpr std::size_t kMaxBoardFileBytes = 256u * 1024 * 1024;

// The order is part of the format: item_from picks fields by index, and a record given as an array
// is matched by position. Inserting a name in the middle shifts the indices after it.
constexpr std::array<std::string_view, 18> kItemFields{
    "id",        "station_id", "station_name", "name",      "name_alt",     "qty",
    "modifiers", "notes",      "seat_no",      "course",    "round",        "status",
    "fired_at",  "started_at", "ready_at",     "served_at", "cancelled_at", "by"};
constexpr std::array<std::string_view, 15> kTicketFields{
    "cid",           "ticket_no", "order_type",    "table",      "covers",     "server", "notes", "allergen_alert",
    "allergen_note", "status",    "cancel_reason", "created_ms", "updated_ms", "seq",    "items"};
constexpr std::array<std::string_view, 5> kDataFields{"v", "branch", "epoch", "seq", "tickets"};

// The values of one record's fields by declared position; nullptr for a
// field that was not given. Nothing when the value is no record.
template <std::size_t N>
std::optional<std::array<const Json*, N>> record_fields(const StrictJson& doc, const Json& value,
                                                        const std::array<std::string_view, N>& names) {
  // The pointers refer into value, so they are good only while the parsed document lives.
  std::array<const Json*, N> fields{};
  // The array form may be shorter than the declaration, which leaves the trailing fields missing,
  // but not longer.
  if (value.is_array()) {
    if (value.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) fields[i] = &value[i];
    return fields;
  }
  // Keys outside names are ignored, because only declared names are looked up below.
  if (!value.is_object() || doc.repeats_any(value, names)) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(names[i]);
    if (it != value.end()) fields[i] = &*it;
  }
  return fields;
}

// Field readers: false fails the record. "Required" readers refuse a missing
// field; the others take the missing-key value. null is taken only by optionals.
bool text(const Json* v, std::string& out, bool required) {
  // A missing field that is not required leaves out untouched, so the record keeps its default.
  if (v == nullptr) return !required;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// A missing field and an explicit null give the same result, an empty optional.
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

// Always required: a missing field fails here, and null fails in as_i64 because it is not a
// number.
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

// Required, and negative or fractional numbers are refused by kind. The max argument lets a caller
// narrow the value afterwards without loss.
bool unsigned_int(const Json* v, std::uint64_t& out, std::uint64_t max) {
  if (v == nullptr || !v->is_number_unsigned()) return false;
  const auto n = v->get<std::uint64_t>();
  if (n > max) return false;
  out = n;
  return true;
}

// Missing keeps the default, but null is an error, as it is for the plain text reader.
bool boolean(const Json* v, bool& out) {
  if (v == nullptr) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// A failure part way leaves some elements in out, which is harmless since the caller then discards
// the whole record.
bool text_list(const Json* v, std::vector<std::string>& out) {
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  for (const Json& e : *v) {
    if (!e.is_string()) return false;
    out.push_back(e.get<std::string>());
  }
  return true;
}

// The indices follow kItemFields. An array of 12 elements ending in the status is a full item,
// since indices 12 to 17 are all optional. Note the kinds: qty is text, and fired_at is text while
// the other four times are integers.
std::optional<HubItem> item_from(const StrictJson& doc, const Json& value) {
  auto f = record_fields(doc, value, kItemFields);
  if (!f) return std::nullopt;
  HubItem it;
  const bool ok = text((*f)[0], it.id, true) && opt_text((*f)[1], it.station_id) &&
                  text((*f)[2], it.station_name, false) && text((*f)[3], it.name, true) &&
                  opt_text((*f)[4], it.name_alt) && text((*f)[5], it.qty, true) && text_list((*f)[6], it.modifiers) &&
                  text((*f)[7], it.notes, false) && opt_i64((*f)[8], it.seat_no) && opt_text((*f)[9], it.course) &&
                  opt_i64((*f)[10], it.round) && text((*f)[11], it.status, true) && opt_text((*f)[12], it.fired_at) &&
                  opt_i64((*f)[13], it.started_at) && opt_i64((*f)[14], it.ready_at) &&
                  opt_i64((*f)[15], it.served_at) && opt_i64((*f)[16], it.cancelled_at) && opt_text((*f)[17], it.by);
  if (!ok) return std::nullopt;
  return it;
}

// The items field must be present and be an array, though it may be empty. One bad item rejects
// the ticket, and through data_from the whole board.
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
  // The version is limited to 32 bits here so that the cast below loses nothing; whether it is a
  // supported version is decided in load_hub_board.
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
    // The map key is taken as given and is not compared with the cid inside the ticket.
    board.tickets.insert_or_assign(key, std::move(*ticket));
  }
  return board;
}

template <class Record>
std::optional<Record> read_text(std::string_view text, std::optional<Record> (*from)(const StrictJson&, const Json&)) {
  // The document stays alive until the conversion returns, and the resulting record holds its own
  // copies, so no pointer into the document escapes.
  auto doc = parse_strict_json(text);
  if (!doc) return std::nullopt;
  return from(*doc, doc->value);
}

// Every field of a record in declared order, handed to a sink: the one list
// behind both the file writer and the reply form.
template <class Sink>
void item_fields(const HubItem& it, Sink& s) {
  // Names must be spelled as in kItemFields, because the reader finds them by name. A misspelled
  // required field would be written without complaint and make the next load reject the board.
  s.field("id", it.id);
  s.field("station_id", it.station_id);
  s.field("station_name", it.station_name);
  s.field("name", it.name);
  s.field("name_alt", it.name_alt);
  s.field("qty", it.qty);
  s.field("modifiers", it.modifiers);
  s.field("notes", it.notes);
  s.field("seat_no", it.seat_no);
  s.field("course", it.course);
  s.field("round", it.round);
  s.field("status", it.status);
  s.field("fired_at", it.fired_at);
  s.field("started_at", it.started_at);
  s.field("ready_at", it.ready_at);
  s.field("served_at", it.served_at);
  s.field("cancelled_at", it.cancelled_at);
  s.field("by", it.by);
}

// The same rule applies with kTicketFields. The last field is a list of items, which both sinks
// handle with an overload that calls item_fields in turn.
template <class Sink>
void ticket_fields(const HubTicket& t, Sink& s) {
  s.field("cid", t.cid);
  s.field("ticket_no", t.ticket_no);
  s.field("order_type", t.order_type);
  s.field("table", t.table);
  s.field("covers", t.covers);
  s.field("server", t.server);
  s.field("notes", t.notes);
  s.field("allergen_alert", t.allergen_alert);
  s.field("allergen_note", t.allergen_note);
  s.field("status", t.status);
  s.field("cancel_reason", t.cancel_reason);
  s.field("created_ms", t.created_ms);
  s.field("updated_ms", t.updated_ms);
  s.field("seq", t.seq);
  s.field("items", t.items);
}

// Builds the reply form: a JSON value, whose objects keep keys in byte order.
struct JsonSink {
  // Refers to the caller's value, which starts as an empty object and must outlive the sink.
  Json& out;

  template <class T>
  void field(std::string_view key, const T& value) {
    out[std::string(key)] = to_json(value);
  }

  // An empty optional becomes an explicit null, so the key is present in every reply.
  template <class T>
  static Json to_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
  }
  // Being a non-template overload, this is preferred over the generic one below for a list of
  // items.
  static Json to_json(const std::vector<HubItem>& items) {
    Json list = Json::array();
    for (const HubItem& it : items) {
      Json object = Json::object();
      JsonSink sink{object};
      item_fields(it, sink);
      list.push_back(std::move(object));
    }
    return list;
  }
  template <class T>
  static Json to_json(const T& value) {
    return Json(value);
  }
};

// Writes compact JSON text straight into a buffer, keys in the order given.
// The board file is rewritten on every change under the board lock, so it
// is not built as a tree first.
struct TextSink {
  std::string& out;
  // True until the first key is written. The flag belongs to one JSON object, so each nested
  // object needs a sink of its own over the same buffer.
  bool first = true;

  // Puts the comma before every key but the first, so no trailing comma has to be removed. The
  // name is escaped like any text, which matters for ticket keys because they are data.
  void key(std::string_view name) {
    if (!first) out += ',';
    first = false;
    string(name);
    out += ':';
  }

  template <class T>
  void field(std::string_view name, const T& value) {
    key(name);
    write(value);
  }

  void string(std::string_view text) {
    // Invalid UTF-8 is repaired first so that the file can be parsed again. The recursion relies
    // on the repaired text passing this check.
    if (!support::is_valid_utf8(text)) {
      string(support::repair_utf8(text));
      return;
    }
    out += '"';
    // Marks the start of the run not yet copied; runs are appended whole. For a"b the quote at
    // index 1 flushes a, writes the escaped quote and moves the mark to 2, and the b is appended
    // after the loop.
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // The comparison needs the unsigned byte: with a signed char, the bytes of non-ASCII
      // characters would be negative and be taken for control characters.
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out.append(text, plain_from, i - plain_from);
      plain_from = i + 1;
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
      }
    }
    out.append(text, plain_from, text.size() - plain_from);
    out += '"';
  }

  template <std::integral T>
  void number(T value) {
    // The longest 64-bit value takes 20 characters, sign included, so 24 bytes suffice and the
    // error code needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
  }

  // The argument type picks the JSON form. A string literal would choose the bool overload, since
  // a pointer converts to bool before it converts to std::string, so pass std::string. The 32-bit
  // overload is needed for the version, which would otherwise be ambiguous between the wider ones.
  void write(const std::string& value) { string(value); }
  void write(bool value) { out += value ? "true" : "false"; }
  void write(std::int64_t value) { number(value); }
  void write(std::uint64_t value) { number(value); }
  void write(std::uint32_t value) { number(value); }
  // Writes null for an empty optional, which the optional readers accept, so the state survives a
  // round trip.
  template <class T>
  void write(const std::optional<T>& value) {
    if (value) {
      write(*value);
    } else {
      out += "null";
    }
  }
  void write(const std::vector<std::string>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      string(values[i]);
    }
    out += ']';
  }
  void write(const std::vector<HubItem>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      object(items[i], &item_fields<TextSink>);
    }
    out += ']';
  }

  template <class Record>
  void object(const Record& record, void (*fields)(const Record&, TextSink&)) {
    out += '{';
    // A new sink starts with first set, so the nested object's first key gets no comma whatever
    // the outer one has written.
    TextSink inner{out};
    fields(record, inner);
    out += '}';
  }
};

// Saves of every hub of the process go one at a time, so an old hub's last
// save can never interleave with a new hub's save of the same file.
std::mutex& save_lock() {
  // The mutex is deliberately not destroyed, so a save that runs during static destruction can
  // still lock it.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

}  // namespace

std::optional<HubData> read_hub_data(std::string_view text) { return read_text<HubData>(text, &data_from); }
std::optional<HubTicket> read_hub_ticket(std::string_view text) { return read_text<HubTicket>(text, &ticket_from); }
std::optional<HubItem> read_hub_item(std::string_view text) { return read_text<HubItem>(text, &item_from); }

std::string write_hub_data(const HubData& board) {
  std::string out;
  out.reserve(128);
  TextSink top{out};
  out += '{';
  top.field("v", board.v);
  top.field("branch", board.branch);
  top.field("epoch", board.epoch);
  top.field("seq", board.seq);
  // Only the key goes through the sink; the braces of the ticket map are written by hand because
  // its keys come from data and not from a field list.
  top.key("tickets");
  out += '{';
  TextSink tickets{out};
  for (const auto& [key, ticket] : board.tickets) {
    tickets.key(key);
    tickets.object(ticket, &ticket_fields<TextSink>);
  }
  // Closes the ticket map and then the board.
  out += "}}";
  return out;
}

Json write_hub_ticket(const HubTicket& ticket) {
  Json out = Json::object();
  JsonSink sink{out};
  ticket_fields(ticket, sink);
  return out;
}

Json write_hub_items(const std::vector<HubItem>& items) { return JsonSink::to_json(items); }

// Eight random bytes become an epoch of 16 hex digits. A failing random source raises a fault
// instead of yielding a predictable epoch. The other fields keep their defaults.
HubData fresh_hub_board(std::string_view branch) {
  std::array<std::uint8_t, 8> drawn{};
  if (RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1) fw::raise_fault("the random source failed");
  HubData board;
  board.branch = std::string(branch);
  board.epoch = support::hex_encode(drawn);
  return board;
}

// Does not report why a file was unusable: a failed read, bad content, another branch or a version
// other than 1 all give a fresh board. The file itself is not changed here, and neither is it
// rewritten after pruning.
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
    // With a strict comparison, taking one off the limit makes it inclusive in whole milliseconds:
    // for a life of 1000, an age of 999 stays and 1000 goes.
    return elapsed_more_than(entry.second.updated_ms, now, kTicketLifeMs - 1);
  });
  // Tells the caller whether the board changed.
  return removed > 0;
}

std::expected<void, std::string> save_hub_board(const std::filesystem::path& path, const HubData& board) {
  // A bare file name has no folder to create, and creating an empty path would be an error.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(support::c_locale_error_text(error.value()));
  }
  // The text is built before the lock is taken, so other hubs wait only for the file write.
  const std::string bytes = write_hub_data(board);
  std::lock_guard lock(save_lock());
  return support::write_file_atomic(path, bytes);
}

// Counts UTF-8 code points, not bytes, so a character is not cut in half.
std::string clip_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  std::size_t end = 0;
  for (; end < text.size(); ++end) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
      // The stop comes at the start of the next character, after all bytes of the last kept one.
      // For "aéb" and n of 2, the b at byte 3 ends the loop and the three bytes of "aé" are
      // returned.
      if (count == n) break;
      ++count;
    }
  }
  return std::string(text.substr(0, end));
}

}  // namespace lan_hub
