/*
 * Turns a till's JSON into a typed fire, void or cancel event and applies it to the board. Reading
 * takes two passes: locate finds a record's fields by name or by position, then a FieldReader
 * converts them in declared order and finish picks the one error to report. publish_till_event
 * runs the matching apply function inside change_board, which hands it the board and the time. A
 * change gives the ticket a new number from the board's counter; a void or cancel that alters
 * nothing leaves the counter alone.
 */
#include "lan_hub/till_events.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "framework/core/arguments.hpp"
#include "lan_hub/board_change.hpp"
#include "lan_hub/hub_state.hpp"
#include "support/json.hpp"
#include "support/unicode.hpp"

namespace lan_hub {
namespace {

using Error = std::string;

// The order of a Field table is the order of the record's array form and of the indexes the
// readers use, so an entry cannot move alone.
struct Field {
  std::string_view name;
  bool required;
};

// The values of one record's fields by declared position (nullptr: not
// given), plus the structural problem that is reported only after every
// given value was read: a missing required field or a wrong array length.
template <std::size_t N>
struct Located {
  std::array<const Json*, N> values{};
  std::optional<Error> deferred;
};

std::string sequence_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

// `elements` starts after `skip` leading values (the event array's tag).
template <std::size_t N>
std::expected<Located<N>, Error> locate(const Json& value, std::string_view record, const std::array<Field, N>& fields,
                                        std::size_t skip = 0) {
  Located<N> out;
  if (value.is_array()) {
    // The subtraction needs at least `skip` elements; read_till_event has found the tag by then,
    // so an event array is never empty here.
    const std::size_t count = value.size() - skip;
    for (std::size_t i = 0; i < N && i < count; ++i) out.values[i] = &value[skip + i];
    if (count > N) {
      out.deferred = "invalid length " + std::to_string(count) + ", expected " + sequence_text(N);
    }
    // The number reported is the position of the first required field left out, not the array's
    // length: a FireItem of two elements may lack station_name at 2 but not name at 3, so it gives
    // "invalid length 3".
    for (std::size_t i = count; i < N; ++i) {
      if (fields[i].required) {
        out.deferred = "invalid length " + std::to_string(i) + ", expected struct " + std::string(record) + " with " +
                       std::to_string(N) + " elements";
        break;
      }
    }
    return out;
  }
  if (!value.is_object()) return std::unexpected(fw::detail::invalid_type(value, "struct " + std::string(record)));
  // Keys outside the table are ignored, and of several missing fields the first in table order is
  // named.
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(fields[i].name);
    if (it != value.end()) {
      out.values[i] = &*it;
    } else if (fields[i].required && !out.deferred) {
      out.deferred = "missing field `" + std::string(fields[i].name) + "`";
    }
  }
  return out;
}

// Reads field values in order; after the first error the later reads do nothing.
class FieldReader {
 public:
  void text(const Json* v, std::string& out) {
    if (skip(v)) return;
    if (!v->is_string()) return fail(fw::detail::invalid_type(*v, "a string"));
    out = v->get<std::string>();
  }
  // Null counts as not given here, while for text, boolean and the sequences it is a type error.
  void opt_text(const Json* v, std::optional<std::string>& out) {
    if (skip(v) || v->is_null()) return;
    if (!v->is_string()) return fail(fw::detail::invalid_type(*v, "a string"));
    out = v->get<std::string>();
  }
  void opt_i64(const Json* v, std::optional<std::int64_t>& out) {
    if (skip(v) || v->is_null()) return;
    // The JSON library marks parsed non-negative integers as unsigned, so the upper bound must be
    // tested before the cast: 9223372036854775808 would turn negative. A number written with a
    // fraction, such as 2.0, is refused below.
    if (v->is_number_unsigned()) {
      const auto n = v->get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected i64");
      }
      out = static_cast<std::int64_t>(n);
      return;
    }
    if (!v->is_number_integer()) return fail(fw::detail::invalid_type(*v, "i64"));
    out = v->get<std::int64_t>();
  }
  void boolean(const Json* v, bool& out) {
    if (skip(v)) return;
    if (!v->is_boolean()) return fail(fw::detail::invalid_type(*v, "a boolean"));
    out = v->get<bool>();
  }
  void texts(const Json* v, std::vector<std::string>& out) {
    records(v, out, [](const Json& e) -> std::expected<std::string, Error> {
      if (!e.is_string()) return std::unexpected(fw::detail::invalid_type(e, "a string"));
      return e.get<std::string>();
    });
  }
  template <class T, class Read>
  void records(const Json* v, std::vector<T>& out, Read read) {
    if (skip(v)) return;
    if (!v->is_array()) return fail(fw::detail::invalid_type(*v, "a sequence"));
    // Elements read before a failing one stay in `out`, but finish then drops the whole record.
    for (const Json& element : *v) {
      auto record = read(element);
      if (!record) return fail(std::move(record.error()));
      out.push_back(std::move(*record));
    }
  }
  // The first error: a value's own before the record's structural one.
  template <class T, std::size_t N>
  std::expected<T, Error> finish(T record, const Located<N>& located) {
    // A fire without a cid whose covers is a text reports the type of covers, not the missing cid.
    // Call this once, last, since the error is moved out.
    if (error_) return std::unexpected(std::move(*error_));
    if (located.deferred) return std::unexpected(*located.deferred);
    return record;
  }

 private:
  bool skip(const Json* v) const { return v == nullptr || error_.has_value(); }
  void fail(Error e) { error_ = std::move(e); }
  std::optional<Error> error_;
};

constexpr std::array<Field, 10> kFireItemFields{{{"id", true},
                                                 {"station_id", false},
                                                 {"station_name", false},
                                                 {"name", true},
                                                 {"name_alt", false},
                                                 {"qty", true},
                                                 {"modifiers", false},
                                                 {"notes", false},
                                                 {"seat_no", false},
                                                 {"course", false}}};
constexpr std::array<Field, 12> kFireFields{{{"cid", true},
                                             {"ticket_no", true},
                                             {"order_type", false},
                                             {"table", false},
                                             {"covers", false},
                                             {"server", false},
                                             {"notes", false},
                                             {"allergen_alert", false},
                                             {"allergen_note", false},
                                             {"round", false},
                                             {"fired_at", false},
                                             {"items", true}}};
constexpr std::array<Field, 2> kVoidLineFields{{{"id", true}, {"qty", false}}};
constexpr std::array<Field, 3> kVoidFields{{{"cid", true}, {"items", true}, {"reason", false}}};
constexpr std::array<Field, 2> kCancelFields{{{"cid", true}, {"reason", false}}};

std::expected<FireItem, Error> read_fire_item(const Json& value) {
  auto located = locate(value, "FireItem", kFireItemFields);
  if (!located) return std::unexpected(located.error());
  const auto& v = located->values;
  FireItem item;
  FieldReader r;
  // A field not given is a nullptr that the reader passes over, leaving the member's default;
  // finish reports it if it was required.
  r.text(v[0], item.id);
  r.opt_text(v[1], item.station_id);
  r.opt_text(v[2], item.station_name);
  r.text(v[3], item.name);
  r.opt_text(v[4], item.name_alt);
  r.text(v[5], item.qty);
  r.texts(v[6], item.modifiers);
  r.opt_text(v[7], item.notes);
  r.opt_i64(v[8], item.seat_no);
  r.opt_text(v[9], item.course);
  return r.finish(std::move(item), *located);
}

std::expected<TillEvent, Error> read_fire(const Json& value, std::size_t skip) {
  auto located = locate(value, "FireEvent", kFireFields, skip);
  if (!located) return std::unexpected(located.error());
  const auto& v = located->values;
  FireEvent e;
  FieldReader r;
  r.text(v[0], e.cid);
  r.text(v[1], e.ticket_no);
  r.opt_text(v[2], e.order_type);
  r.opt_text(v[3], e.table);
  r.opt_i64(v[4], e.covers);
  r.opt_text(v[5], e.server);
  r.opt_text(v[6], e.notes);
  r.boolean(v[7], e.allergen_alert);
  r.opt_text(v[8], e.allergen_note);
  r.opt_i64(v[9], e.round);
  r.opt_text(v[10], e.fired_at);
  // Items come last, so an error in an earlier field wins; an error in one item fails the whole
  // event.
  r.records(v[11], e.items, read_fire_item);
  return r.finish<TillEvent>(std::move(e), *located);
}

std::expected<VoidLine, Error> read_void_line(const Json& value) {
  auto located = locate(value, "VoidLine", kVoidLineFields);
  if (!located) return std::unexpected(located.error());
  VoidLine line;
  FieldReader r;
  r.text(located->values[0], line.id);
  // A line without a qty is valid and later voids the whole item.
  r.opt_text(located->values[1], line.qty);
  return r.finish(std::move(line), *located);
}

std::expected<TillEvent, Error> read_void(const Json& value, std::size_t skip) {
  auto located = locate(value, "VoidEvent", kVoidFields, skip);
  if (!located) return std::unexpected(located.error());
  VoidEvent e;
  FieldReader r;
  r.text(located->values[0], e.cid);
  r.records(located->values[1], e.items, read_void_line);
  r.opt_text(located->values[2], e.reason);
  return r.finish<TillEvent>(std::move(e), *located);
}

std::expected<TillEvent, Error> read_cancel(const Json& value, std::size_t skip) {
  // ["cancel", "c1"] arrives with skip 1, so cid is c1 and the reason is absent.
  auto located = locate(value, "CancelEvent", kCancelFields, skip);
  if (!located) return std::unexpected(located.error());
  CancelEvent e;
  FieldReader r;
  r.text(located->values[0], e.cid);
  r.opt_text(located->values[1], e.reason);
  return r.finish<TillEvent>(std::move(e), *located);
}

// One "C" locale for reading quantities, never freed: other threads may use it to the end.
const locale_t& c_numeric_locale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

bool ascii_equal_folded(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Digits with an optional point (digits on at least one side), then an
// optional exponent; the sign is already taken off.
bool is_decimal_body(std::string_view s) {
  // "5.", ".5" and "1e3" pass; ".", "1e" and "0x10" do not.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters, such as the x10 of "0x10", fail the text, which strtod would have taken
  // as hexadecimal.
  return i == s.size();
}

// Sets status "cancelled" and the stamp; the quantity and the rest stay.
void cancel_item(HubItem& item, std::int64_t now) {
  item.status = "cancelled";
  item.cancelled_at = now;
}

// Takes the next board number, so the ticket changed last carries the highest one. Callers come
// here only after a real change.
void stamp_change(HubData& board, HubTicket& ticket, std::int64_t now) {
  ticket.updated_ms = now;
  ticket.seq = ++board.seq;
}

HubItem new_item(const FireEvent& event, const FireItem& f) {
  HubItem item;
  // The id goes in unclipped: apply_fire_event has checked its length, and later events find the
  // item by exact match.
  item.id = f.id;
  item.station_id = clip_opt_chars(f.station_id, 64);
  item.station_name = clip_chars(f.station_name.value_or(""), 60);
  item.name = clip_chars(f.name, 120);
  item.name_alt = clip_opt_chars(f.name_alt, 120);
  item.qty = clip_chars(f.qty, 20);
  const std::size_t kept = std::min(f.modifiers.size(), kMaxModifiers);
  item.modifiers.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) item.modifiers.push_back(clip_chars(f.modifiers[i], 80));
  item.notes = clip_chars(f.notes.value_or(""), 300);
  item.seat_no = f.seat_no;
  item.course = clip_opt_chars(f.course, 30);
  // Round and firing time belong to the event, so items added by a later fire carry that fire's
  // values.
  item.round = event.round;
  item.status = "queued";
  item.fired_at = clip_opt_chars(event.fired_at, 40);
  return item;
}

}  // namespace

std::expected<TillEvent, std::string> read_till_event(const Json& value) {
  const Json* tag = nullptr;
  std::size_t skip = 0;
  if (value.is_object()) {
    auto it = value.find("type");
    if (it != value.end()) tag = &*it;
  } else if (value.is_array()) {
    if (!value.empty()) tag = &value[0];
    // In array form the tag takes element 0, so the fields start at 1.
    skip = 1;
  } else {
    return std::unexpected(fw::detail::invalid_type(value, "internally tagged enum TillEvent"));
  }
  if (tag == nullptr) return std::unexpected(std::string("missing field `type`"));
  if (!tag->is_string()) return std::unexpected(fw::detail::invalid_type(*tag, "variant identifier"));
  const std::string& name = tag->get_ref<const std::string&>();
  if (name == "fire") return read_fire(value, skip);
  if (name == "void") return read_void(value, skip);
  if (name == "cancel") return read_cancel(value, skip);
  return std::unexpected("unknown variant `" + name + "`, expected one of `fire`, `void`, `cancel`");
}

// Blank text becomes not given, since it trims to nothing. Trimming comes before clipping so that
// leading white space uses up none of the limit.
std::optional<std::string> clip_opt_chars(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  std::string clipped = clip_chars(support::trim_white_space(*text), limit);
  if (clipped.empty()) return std::nullopt;
  return clipped;
}

std::optional<double> read_quantity(std::string_view text) {
  std::string_view body = text;
  // One sign at most comes off: "-2" is read as -2, while "+-2" fails the body check.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const bool word =
      ascii_equal_folded(body, "inf") || ascii_equal_folded(body, "infinity") || ascii_equal_folded(body, "nan");
  if (!word && !is_decimal_body(body)) return std::nullopt;
  // strtod in the C locale: the text is known to be one number, and the
  // process locale's decimal mark must not matter.
  const std::string copy(text);
  // An exponent that is too large gives infinity rather than nullopt: "1e999" passes the check and
  // strtod returns HUGE_VAL.
  return ::strtod_l(copy.c_str(), nullptr, c_numeric_locale());
}

std::string format_qty_remainder(double value) {
  // The longest finite double needs a sign, 309 digits, a point and 4 decimals, 315 characters, so
  // 512 hold it.
  std::array<char, 512> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 4);
  std::string text = ec == std::errc{} ? std::string(buffer.data(), end) : std::string("0");
  // 2.0000 becomes "2" and 1.2500 becomes "1.25"; a text without a point, such as "inf", is left
  // alone.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text.empty() ? "0" : text;
}

std::expected<void, std::string> apply_fire_event(HubData& board, const FireEvent& event, std::int64_t now) {
  // The length counts bytes, and a long id is refused rather than clipped, since clipping could
  // make two ids equal.
  if (event.cid.empty() || event.cid.size() > 64) return std::unexpected(std::string("ticket id"));
  auto found = board.tickets.find(event.cid);
  // A full board still takes fires for tickets it already holds.
  if (found == board.tickets.end() && board.tickets.size() >= kMaxTickets) {
    return std::unexpected(std::string("too many tickets on the hub today"));
  }
  // Both refusals lie above this line, so a refused fire leaves the board and its counter
  // untouched.
  const std::uint64_t seq = ++board.seq;
  if (found == board.tickets.end()) {
    HubTicket fresh;
    fresh.cid = event.cid;
    fresh.status = "open";
    fresh.created_ms = now;
    found = board.tickets.emplace(event.cid, std::move(fresh)).first;
  }
  HubTicket& t = found->second;
  // A repeat fire overwrites these fields in full: one that omits the table clears it. Status and
  // created_ms stay as they are.
  t.ticket_no = clip_chars(event.ticket_no, 40);
  t.order_type = clip_chars(event.order_type.value_or(""), 30);
  t.table = clip_opt_chars(event.table, 30);
  t.covers = event.covers;
  t.server = clip_opt_chars(event.server, 80);
  t.notes = clip_chars(event.notes.value_or(""), 500);
  t.allergen_alert = event.allergen_alert;
  t.allergen_note = clip_opt_chars(event.allergen_note, 300);
  t.updated_ms = now;
  t.seq = seq;

  for (const FireItem& f : event.items) {
    if (f.id.empty() || f.id.size() > 64) continue;
    // Items are matched by id, also against those this loop has just added, so an id given twice
    // in one fire adds a single item.
    auto same = std::ranges::find(t.items, f.id, &HubItem::id);
    if (same != t.items.end()) {
      // Only quantity and notes follow the new fire; name, station, status and round stay.
      same->qty = clip_chars(f.qty, 20);
      same->notes = clip_chars(f.notes.value_or(""), 300);
      continue;
    }
    // A full ticket drops this item and every later one of the event.
    if (t.items.size() >= kMaxItemsPerTicket) break;
    t.items.push_back(new_item(event, f));
  }
  return {};
}

// Returns false with the board untouched when the ticket is unknown or no line meets an item that
// is still live.
bool apply_void_event(HubData& board, const VoidEvent& event, std::int64_t now) {
  auto found = board.tickets.find(event.cid);
  if (found == board.tickets.end()) return false;
  HubTicket& t = found->second;
  bool changed = false;
  for (const VoidLine& line : event.items) {
    auto item = std::ranges::find(t.items, line.id, &HubItem::id);
    if (item == t.items.end() || item->status == "cancelled") continue;
    changed = true;
    // An unreadable quantity counts as 0, below any positive void, so the item is cancelled.
    const double q = read_quantity(item->qty).value_or(0.0);
    const std::optional<double> s = line.qty ? read_quantity(*line.qty) : std::nullopt;
    // NaN fails both comparisons, so it cancels the item.
    if (s && *s > 0 && *s < q + -1e-9) {
      item->qty = format_qty_remainder(q - *s);
    } else {
      cancel_item(*item, now);
    }
  }
  if (!changed) return false;
  // A void without a reason keeps the ticket's earlier one, and the ticket's own status stays even
  // when its last item is cancelled.
  if (auto reason = clip_opt_chars(event.reason, 200)) t.cancel_reason = std::move(reason);
  stamp_change(board, t, now);
  return true;
}

// A repeated cancel returns false, so the first reason and stamps survive and the counter does not
// move.
bool apply_cancel_event(HubData& board, const CancelEvent& event, std::int64_t now) {
  auto found = board.tickets.find(event.cid);
  if (found == board.tickets.end() || found->second.status == "cancelled") return false;
  HubTicket& t = found->second;
  t.status = "cancelled";
  t.cancel_reason = clip_opt_chars(event.reason, 200);
  for (HubItem& item : t.items) {
    if (item.status != "cancelled") cancel_item(item, now);
  }
  stamp_change(board, t, now);
  return true;
}

std::expected<Json, std::string> publish_till_event(HubShared& shared, const TillEvent& event) {
  // Two layers come back: the outer is empty when the hub is not running, the inner carries either
  // the refusal of a fire or whether the board changed.
  auto applied = change_board(shared, [&](HubData& board, std::int64_t now) -> std::expected<bool, std::string> {
    return std::visit(
        [&](const auto& e) -> std::expected<bool, std::string> {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, FireEvent>) {
            auto fired = apply_fire_event(board, e, now);
            if (!fired) return std::unexpected(std::move(fired.error()));
            return true;
          } else if constexpr (std::is_same_v<E, VoidEvent>) {
            return apply_void_event(board, e, now);
          } else {
            // The last branch takes whatever is neither fire nor void; an event type added to
            // TillEvent needs its own branch here.
            return apply_cancel_event(board, e, now);
          }
        },
        event);
  });
  if (!applied) return std::unexpected(std::string(kHubNotRunning));
  if (!*applied) return std::unexpected(std::move(applied->error()));
  Json out = Json::object();
  out["changed"] = **applied;
  out["seq"] = board_seq(shared);
  return out;
}

}  // namespace lan_hub
