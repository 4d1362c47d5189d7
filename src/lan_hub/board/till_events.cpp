/*
 * Reads the till's fire, void and cancel events from JSON and applies them to the ticket board.
 * read_till_event picks the kind by its tag and yields a variant, which publish_till_event visits
 * inside change_board, under the board lock and after the prune. The apply functions raise the
 * board's seq when they change something, and change_board relies on that to decide whether to
 * save and wake waiters. Voids do arithmetic on quantities that are stored as text, hence the
 * number reader and formatter here.
 */
#include "lan_hub/board/till_events.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "lan_hub/board/board_change.hpp"
#include "support/json_record.hpp"
#include "support/unicode.hpp"

namespace lan_hub {

// The event records in declared order, which is also the order of their
// array forms.
constexpr auto json_record(std::type_identity<FireItem>) {
  using support::defaulted_field, support::optional_field, support::required_field;
  return support::record_table(
      "FireItem", required_field("id", &FireItem::id), optional_field("station_id", &FireItem::station_id),
      optional_field("station_name", &FireItem::station_name), required_field("name", &FireItem::name),
      optional_field("name_alt", &FireItem::name_alt), required_field("qty", &FireItem::qty),
      defaulted_field("modifiers", &FireItem::modifiers), optional_field("notes", &FireItem::notes),
      optional_field("seat_no", &FireItem::seat_no), optional_field("course", &FireItem::course));
}

constexpr auto json_record(std::type_identity<FireEvent>) {
  using support::defaulted_field, support::optional_field, support::required_field;
  return support::record_table(
      "FireEvent", required_field("cid", &FireEvent::cid), required_field("ticket_no", &FireEvent::ticket_no),
      optional_field("order_type", &FireEvent::order_type), optional_field("table", &FireEvent::table),
      optional_field("covers", &FireEvent::covers), optional_field("server", &FireEvent::server),
      optional_field("notes", &FireEvent::notes), defaulted_field("allergen_alert", &FireEvent::allergen_alert),
      optional_field("allergen_note", &FireEvent::allergen_note), optional_field("round", &FireEvent::round),
      optional_field("fired_at", &FireEvent::fired_at), required_field("items", &FireEvent::items));
}

constexpr auto json_record(std::type_identity<VoidLine>) {
  using support::optional_field, support::required_field;
  return support::record_table("VoidLine", required_field("id", &VoidLine::id), optional_field("qty", &VoidLine::qty));
}

constexpr auto json_record(std::type_identity<VoidEvent>) {
  using support::optional_field, support::required_field;
  return support::record_table("VoidEvent", required_field("cid", &VoidEvent::cid),
                               required_field("items", &VoidEvent::items), optional_field("reason", &VoidEvent::reason));
}

constexpr auto json_record(std::type_identity<CancelEvent>) {
  using support::optional_field, support::required_field;
  return support::record_table("CancelEvent", required_field("cid", &CancelEvent::cid),
                               optional_field("reason", &CancelEvent::reason));
}

namespace {

// The event is a value the page sent as an argument, whose repeated keys are
// not told apart; its records describe a too long array as buffered values do.
constexpr support::ReadContext kEventReading{nullptr, support::Overlong::elements_in_sequence};

// The array form's first element is the tag.
template <class Event>
std::expected<TillEvent, std::string> read_kind(const Json& value) {
  // An array is read from index 1 to step over the tag; an object's fields are found by name, so
  // it starts at 0.
  auto event = support::read_record<Event>(value, kEventReading, value.is_array() ? 1 : 0);
  if (!event) return std::unexpected(std::move(event.error()));
  return std::move(*event);
}


// One "C" locale for reading quantities, never freed: other threads may use it to the end.
const locale_t& c_numeric_locale() {
  // A function-local static is initialised once even when several threads arrive together, so they
  // all share one handle.
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Only `text` is folded, so `lower_word` must already be lower case. Folding covers A to Z by hand
// and does not depend on the process locale.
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
  // Accepts "12", "5.", ".5" and "1.5e-3"; refuses ".", "1e", "1.2.3" and "2kg".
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
    // An exponent mark needs digits after it: "1e" and "1e+" both end here.
    if (exp_digits == 0) return false;
  }
  // Anything left over, even a trailing space, makes the text no number.
  return i == s.size();
}

// Sets status "cancelled" and the stamp; the quantity and the rest stay.
void cancel_item(HubItem& item, std::int64_t now) {
  // No row in the bump state machine accepts "cancelled", so bumps can't move the item afterwards.
  item.status = "cancelled";
  item.cancelled_at = now;
}

// Ticket and board end with the same seq. Call it once per event that changed something: the
// raised board seq is what makes change_board save.
void stamp_change(HubData& board, HubTicket& ticket, std::int64_t now) {
  ticket.updated_ms = now;
  ticket.seq = ++board.seq;
}

// Builds a queued item with its kitchen stamps empty. The id is copied whole because the caller
// has already limited its length. Round and firing time come from the event, so items added by a
// later fire carry that fire's values.
HubItem new_item(const FireEvent& event, const FireItem& f) {
  HubItem item;
  item.id = f.id;
  item.station_id = clip_opt_chars(f.station_id, 64);
  item.station_name = clip_chars(f.station_name.value_or(""), 60);
  item.name = clip_chars(f.name, 120);
  item.name_alt = clip_opt_chars(f.name_alt, 120);
  item.qty = clip_chars(f.qty, 20);
  // Modifiers past the limit are dropped without refusing the item.
  const std::size_t kept = std::min(f.modifiers.size(), kMaxModifiers);
  item.modifiers.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) item.modifiers.push_back(clip_chars(f.modifiers[i], 80));
  item.notes = clip_chars(f.notes.value_or(""), 300);
  item.seat_no = f.seat_no;
  item.course = clip_opt_chars(f.course, 30);
  item.round = event.round;
  item.status = "queued";
  item.fired_at = clip_opt_chars(event.fired_at, 40);
  return item;
}

}  // namespace

std::expected<TillEvent, std::string> read_till_event(const Json& value) {
  namespace phrases = support::phrases;
  const Json* tag = nullptr;
  if (value.is_object()) {
    auto it = value.find("type");
    if (it != value.end()) tag = &*it;
  } else if (value.is_array()) {
    if (!value.empty()) tag = &value[0];
  } else {
    return std::unexpected(phrases::invalid_type(value, phrases::tagged_enum_named("TillEvent")));
  }
  // Reached by an object without "type" and by an empty array alike, since both leave the tag
  // unset.
  if (tag == nullptr) return std::unexpected(phrases::missing_field("type"));
  if (!tag->is_string()) return std::unexpected(phrases::invalid_type(*tag, phrases::kVariantIdentifier));
  const std::string& name = tag->get_ref<const std::string&>();
  if (name == "fire") return read_kind<FireEvent>(value);
  if (name == "void") return read_kind<VoidEvent>(value);
  if (name == "cancel") return read_kind<CancelEvent>(value);
  static constexpr std::string_view kKinds[] = {"fire", "void", "cancel"};
  return std::unexpected(phrases::unknown_variant(name, kKinds));
}

// Trimming comes before clipping, so leading blanks don't use up the limit: "  abc" with limit 2
// gives "ab". The cut itself can leave a blank at the end, as "ab cd" with limit 3 gives "ab ".
std::optional<std::string> clip_opt_chars(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  std::string clipped = clip_chars(support::trim_white_space(*text), limit);
  if (clipped.empty()) return std::nullopt;
  return clipped;
}

// The sign is taken off only for the check; the conversion sees the full text, so "-2" gives -2.
// The check is stricter than strtod, which would also take leading blanks, hexadecimal such as
// "0x10", or a number followed by other text.
std::optional<double> read_quantity(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // These words pass as numbers, so callers must expect infinity and NaN.
  const bool word =
      ascii_equal_folded(body, "inf") || ascii_equal_folded(body, "infinity") || ascii_equal_folded(body, "nan");
  if (!word && !is_decimal_body(body)) return std::nullopt;
  // strtod in the C locale: the text is known to be one number, and the
  // process locale's decimal mark must not matter.
  const std::string copy(text);
  // The copy supplies the terminating null that a string_view does not promise. A number too large
  // for a double, such as "1e999", comes back as infinity.
  return ::strtod_l(copy.c_str(), nullptr, c_numeric_locale());
}

std::string format_qty_remainder(double value) {
  // The largest double has 309 digits before the point, so with sign, point and four decimals any
  // value fits.
  std::array<char, 512> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 4);
  std::string text = ec == std::errc{} ? std::string(buffer.data(), end) : std::string("0");
  // The point stops the zero stripping: 10 becomes "10.0000", then "10.", then "10", keeping its
  // own zero. 2.5 becomes "2.5". Infinity and NaN print without a point and pass unchanged.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text.empty() ? "0" : text;
}

// Creates the ticket or updates the one with the same cid. Both refusals come before the seq is
// raised, so a refused fire leaves the board as it was.
std::expected<void, std::string> apply_fire_event(HubData& board, const FireEvent& event, std::int64_t now) {
  // This limit counts bytes, unlike the character limits on the texts below.
  if (event.cid.empty() || event.cid.size() > 64) return std::unexpected(std::string("ticket id"));
  auto found = board.tickets.find(event.cid);
  // A full board still takes further fires for tickets it already holds.
  if (found == board.tickets.end() && board.tickets.size() >= kMaxTickets) {
    return std::unexpected(std::string("too many tickets on the hub today"));
  }
  // Every accepted fire raises the seq, even one that repeats an earlier fire word for word, so it
  // is saved and announced again.
  const std::uint64_t seq = ++board.seq;
  if (found == board.tickets.end()) {
    // Status and creation time are set here alone; a later fire for the same cid leaves both as
    // they are.
    HubTicket fresh;
    fresh.cid = event.cid;
    fresh.status = "open";
    fresh.created_ms = now;
    found = board.tickets.emplace(event.cid, std::move(fresh)).first;
  }
  HubTicket& t = found->second;
  // The ticket's head is replaced as a whole, not merged: a field absent from this event clears
  // what an earlier fire had set. Items, by contrast, are merged by id below.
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
    // A bad item id skips that item only; the rest of the event still applies.
    if (f.id.empty() || f.id.size() > 64) continue;
    auto same = std::ranges::find(t.items, f.id, &HubItem::id);
    // A known item takes just the new quantity and notes, so its kitchen status and stamps survive
    // a repeated fire. An id given twice in one event lands here the second time, because the
    // first has already been added.
    if (same != t.items.end()) {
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

// Returns false, with the seq untouched, when the ticket is unknown or no line hits a live item.
bool apply_void_event(HubData& board, const VoidEvent& event, std::int64_t now) {
  auto found = board.tickets.find(event.cid);
  if (found == board.tickets.end()) return false;
  HubTicket& t = found->second;
  bool changed = false;
  for (const VoidLine& line : event.items) {
    auto item = std::ranges::find(t.items, line.id, &HubItem::id);
    // Skipping cancelled items keeps their first cancel stamp and makes a repeated void of a whole
    // line change nothing.
    if (item == t.items.end() || item->status == "cancelled") continue;
    changed = true;
    // The quantity is read afresh for each line, so two lines of "1" against "3" leave first "2"
    // and then "1". A stored quantity that does not read counts as 0, which leaves nothing to
    // reduce and cancels the item.
    const double q = read_quantity(item->qty).value_or(0.0);
    const std::optional<double> s = line.qty ? read_quantity(*line.qty) : std::nullopt;
    // NaN fails both comparisons, so it cancels the item.
    if (s && *s > 0 && *s < q + -1e-9) {
      // Reached only when more than 1e-9 would remain: voiding "1" of "3" stores "2". Voiding "3"
      // of "3", or a quantity that is absent, unreadable, zero or negative, takes the other
      // branch.
      item->qty = format_qty_remainder(q - *s);
    } else {
      cancel_item(*item, now);
    }
  }
  if (!changed) return false;
  // A missing or blank reason keeps the one already on the ticket.
  if (auto reason = clip_opt_chars(event.reason, 200)) t.cancel_reason = std::move(reason);
  stamp_change(board, t, now);
  return true;
}

bool apply_cancel_event(HubData& board, const CancelEvent& event, std::int64_t now) {
  auto found = board.tickets.find(event.cid);
  // A second cancel of the same ticket is no change, so its first reason and stamps stay.
  if (found == board.tickets.end() || found->second.status == "cancelled") return false;
  HubTicket& t = found->second;
  t.status = "cancelled";
  // Unlike a void, this overwrites: without a reason, one left by an earlier void is cleared.
  t.cancel_reason = clip_opt_chars(event.reason, 200);
  for (HubItem& item : t.items) {
    // Items voided earlier keep the time at which they were cancelled.
    if (item.status != "cancelled") cancel_item(item, now);
  }
  stamp_change(board, t, now);
  return true;
}

// The result has three layers: an empty optional for a stopping hub, an error for a refused fire,
// and a flag telling whether the board changed. A void or cancel that finds nothing to do is a
// success with "changed" false.
std::expected<Json, std::string> publish_till_event(SharedBoard& shared_board, const TillEvent& event) {
  auto applied = change_board(shared_board, [&](HubData& board, std::int64_t now) -> std::expected<bool, std::string> {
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
            return apply_cancel_event(board, e, now);
          }
        },
        event);
  });
  // The outer optional must be tested before the inner result is read, as a stopping hub leaves no
  // inner result at all.
  if (!applied) return std::unexpected(std::string(kHubNotRunning));
  if (!*applied) return std::unexpected(std::move(applied->error()));
  Json out = Json::object();
  out["changed"] = **applied;
  // Read under a new hold of the lock, so it may already include a later change by another thread.
  out["seq"] = board_seq(shared_board);
  return out;
}

}  // namespace lan_hub
