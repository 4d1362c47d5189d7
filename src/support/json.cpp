#include "support/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <utility>

#include <locale.h>
#include <stdlib.h>

#include <boost/container/small_vector.hpp>

#include "support/byte_scan.hpp"
#include "support/json_reader.hpp"
#include "support/unicode.hpp"

namespace support {
namespace {

// Builds the value the way the library's own builder does, noting the
// objects in which a key came twice, and refusing nesting beyond the limit
// before anything deeper is built. An object is placed where it belongs as it
// opens; the elements of an open array gather at the end of one shared list
// and move into the array, allocated once at its full size, when it closes
// (growing each array element by element cost a chain of copies).
class Builder {
 public:
  Builder(ParsedJson& out, std::size_t max_depth) : out_(out), max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (!deeper()) return false;
    Json& object = place(Json(Json::value_t::object));
    open_.push_back(Open{&object.get_ref<Json::object_t&>(), 0, nullptr});
    return true;
  }
  bool start_array(std::size_t) {
    if (!deeper()) return false;
    // Inside an array the finished array is its next element; elsewhere it
    // goes to the member's slot or is the value itself.
    Json* destination = nullptr;
    if (open_.empty()) {
      destination = &out_.value;
    } else if (open_.back().object != nullptr) {
      destination = slot_;
    }
    open_.push_back(Open{nullptr, elements_.size(), destination});
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool end_array() {
    const Open array = open_.back();
    open_.pop_back();
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(array.first);
    Json value(Json::array_t(std::make_move_iterator(first), std::make_move_iterator(elements_.end())));
    elements_.erase(first, elements_.end());
    if (array.destination != nullptr) {
      *array.destination = std::move(value);
    } else {
      elements_.push_back(std::move(value));
    }
    return true;
  }

  bool key(Json::string_t& k) {
    auto& members = *open_.back().object;
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) out_.repeated.note(members, it->first, std::move(it->second));
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    // The parser quotes the bytes it last read, which may be invalid UTF-8.
    error_ = repair_utf8(e.what());
    return false;
  }

  std::string take_error() { return error_.empty() ? std::string("not JSON") : std::move(error_); }

  // After the reading stopped: the top-level object without the member
  // whose container is still open (an array is placed only when it closes,
  // an object as it opens).
  Json take_read_before() {
    if (!out_.value.is_object()) return Json();
    if (open_.size() > 1) {
      const Open& inner = open_[1];
      std::erase_if(out_.value.get_ref<Json::object_t&>(), [&inner](const Json::object_t::value_type& member) {
        const Json& value = member.second;
        return &value == inner.destination ||
               (value.is_object() && &value.get_ref<const Json::object_t&>() == inner.object);
      });
    }
    return std::move(out_.value);
  }

 private:
  // An open container: an object (where it is already placed), or an array
  // whose elements start at `first` in `elements_`.
  struct Open {
    Json::object_t* object;
    std::size_t first;
    Json* destination;  // of an array: where it goes when it closes; none inside an array
  };

  // Where a value goes at once. The place of an element moves as the list
  // grows; an object's members do not, being the object's own.
  Json& place(Json value) {
    if (open_.empty()) {
      out_.value = std::move(value);
      return out_.value;
    }
    if (open_.back().object == nullptr) return elements_.emplace_back(std::move(value));
    *slot_ = std::move(value);
    return *slot_;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool deeper() {
    if (open_.size() < max_depth_) return true;
    error_ = "nesting too deep";
    return false;
  }

  // A call body is a few levels deep with short arrays: with room for eight
  // in place, neither list costs an allocation per parse. Past that they
  // double, as std::vector does.
  using KeptOptions = boost::container::small_vector_options<
      boost::container::growth_factor<boost::container::growth_factor_100>>::type;
  template <class T>
  using Kept = boost::container::small_vector<T, 8, void, KeptOptions>;

  ParsedJson& out_;
  std::size_t max_depth_;
  Kept<Open> open_;
  Kept<Json> elements_;  // of the open arrays, the innermost last
  Json* slot_ = nullptr;
  std::string error_;
};

// The builder above, except that the value of one member of a top-level
// object can be taken as text, unbuilt and unchecked but for its strings'
// and brackets' structure and its nesting, which counts against the same
// limit.
class KeepingBuilder {
 public:
  KeepingBuilder(ParsedKeepingMember& out, std::string_view member, const std::function<bool(const Json&)>& keep,
                 std::size_t max_depth)
      : builder_(out.parsed, max_depth), out_(out), member_(member), keep_(keep), max_depth_(max_depth) {}

  bool null() { return builder_.null(); }
  bool boolean(bool v) { return builder_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return builder_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return builder_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& token) { return builder_.number_float(v, token); }
  bool string(Json::string_t& v) { return builder_.string(v); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t n) {
    if (depth_ == 0) top_is_object_ = true;
    return opened(builder_.start_object(n));
  }
  bool start_array(std::size_t n) { return opened(builder_.start_array(n)); }
  bool end_object() { return closed(builder_.end_object()); }
  bool end_array() { return closed(builder_.end_array()); }

  bool key(Json::string_t& k) {
    if (depth_ == 1 && top_is_object_ && k == member_) {
      // A kept value that this member replaces never reaches its reader:
      // the text is JSON only if that value is.
      if (out_.kept && !parse_json(*out_.kept, max_depth_ - depth_)) return false;
      if (keep_(out_.parsed.value)) {
        // The last member of the key counts: one built before goes.
        out_.parsed.value.erase(k);
        raw_wanted_ = true;
        return true;
      }
      out_.kept.reset();
    }
    return builder_.key(k);
  }

  bool wants_raw_value() { return std::exchange(raw_wanted_, false); }

  bool raw_value(std::string_view text, std::size_t nesting) {
    // The builder refuses a container when as many as the limit are open.
    if (depth_ + nesting > max_depth_) return false;
    // A reader skips a byte-order mark that starts its text: one before a
    // member's value is no JSON, though the value's text alone would read.
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    out_.kept = text;
    return true;
  }

  bool parse_error(std::size_t at, const std::string& last, const Json::exception& e) {
    return builder_.parse_error(at, last, e);
  }

 private:
  bool opened(bool accepted) {
    if (accepted) ++depth_;
    return accepted;
  }
  bool closed(bool accepted) {
    if (accepted) --depth_;
    return accepted;
  }

  Builder builder_;
  ParsedKeepingMember& out_;
  std::string_view member_;
  const std::function<bool(const Json&)>& keep_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;  // containers open
  bool top_is_object_ = false;
  bool raw_wanted_ = false;
};

// Writes what the library's compact dump writes, faster: strings are copied
// in runs between the bytes that need an escape. Gives up (false) on a
// string that is not valid UTF-8 and on kinds no command carries, which the
// library then writes with its own replacement rules.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out) : out_(out) {}

  bool value(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        out_ += "null";
        return true;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return true;
      case Json::value_t::number_integer:
        return number(v.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return number(v.get<std::uint64_t>());
      case Json::value_t::number_float:
        // Rare in command traffic; the library's shortest round-trip form.
        out_ += v.dump();
        return true;
      case Json::value_t::string:
        return string(v.get_ref<const std::string&>());
      case Json::value_t::array:
        return array(v.get_ref<const Json::array_t&>());
      case Json::value_t::object:
        return object(v.get_ref<const Json::object_t&>());
      default:
        return false;
    }
  }

 private:
  template <class N>
  bool number(N n) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, end);
    return true;
  }

  bool string(std::string_view s) { return append_json_string_if_valid(out_, s); }

  bool array(const Json::array_t& elements) {
    out_ += '[';
    bool first = true;
    for (const Json& element : elements) {
      if (!first) out_ += ',';
      first = false;
      if (!value(element)) return false;
    }
    out_ += ']';
    return true;
  }

  bool object(const Json::object_t& members) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_ += ',';
      first = false;
      if (!string(key)) return false;
      out_ += ':';
      if (!value(member)) return false;
    }
    out_ += '}';
    return true;
  }

  std::string& out_;
};

}  // namespace

std::span<const RepeatedKeys::Earlier> RepeatedKeys::earlier(const Json& object) const {
  if (by_object_.empty() || !object.is_object()) return {};
  auto found = by_object_.find(&object.get_ref<const Json::object_t&>());
  if (found == by_object_.end()) return {};
  return found->second;
}

std::optional<std::string_view> RepeatedKeys::first_repeated(const Json& object,
                                                             std::span<const std::string_view> keys) const {
  for (const Earlier& e : earlier(object)) {
    if (std::find(keys.begin(), keys.end(), e.key) != keys.end()) return e.key;
  }
  return std::nullopt;
}

void RepeatedKeys::note(const Json::object_t& object, std::string key, Json earlier) {
  by_object_[&object].push_back(Earlier{std::move(key), std::move(earlier)});
}

RepeatedKeys RepeatedKeys::within(const Json& part) && {
  RepeatedKeys kept;
  if (by_object_.empty()) return kept;
  // The earlier values of a kept note stay with it, so objects inside them
  // keep their notes too.
  std::vector<const Json*> pending{&part};
  while (!pending.empty()) {
    const Json& value = *pending.back();
    pending.pop_back();
    if (value.is_object()) {
      auto node = by_object_.extract(&value.get_ref<const Json::object_t&>());
      if (!node.empty()) {
        for (const Earlier& e : node.mapped()) pending.push_back(&e.value);
        kept.by_object_.insert(std::move(node));
      }
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) pending.push_back(&member);
    } else if (value.is_array()) {
      for (const Json& element : value.get_ref<const Json::array_t&>()) pending.push_back(&element);
    }
  }
  return kept;
}

namespace {

// A whole parse of `text`: its value, or why it is no JSON and what was read
// of it before the reader stopped.
std::expected<ParsedJson, JsonRefusal> parse_whole(std::string_view text, std::size_t max_depth) {
  ParsedJson out;
  Builder builder(out, max_depth);
  try {
    if (!JsonEventReader<Builder>(text, builder).read()) {
      std::string error = builder.take_error();
      return std::unexpected(JsonRefusal{std::move(error), builder.take_read_before()});
    }
  } catch (const Json::exception& e) {
    return std::unexpected(JsonRefusal{repair_utf8(e.what()), builder.take_read_before()});
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonRefusal{"out of memory", Json()});
  }
  return out;
}

}  // namespace

std::expected<ParsedJson, std::string> parse_json_noting_repeats(std::string_view text, std::size_t max_depth) {
  auto parsed = parse_whole(text, max_depth);
  if (!parsed) return std::unexpected(std::move(parsed.error().error));
  return std::move(*parsed);
}

std::expected<ParsedKeepingMember, JsonRefusal> parse_json_keeping_member(std::string_view text,
                                                                          std::string_view member,
                                                                          const std::function<bool(const Json&)>& keep,
                                                                          std::size_t max_depth) {
  ParsedKeepingMember out;
  KeepingBuilder builder(out, member, keep, max_depth);
  bool read = false;
  try {
    read = JsonEventReader<KeepingBuilder>(text, builder).read();
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonRefusal{"out of memory", Json()});
  } catch (const Json::exception&) {
  }
  if (read) return out;
  // The text is no JSON: its error is the one a whole parse finds, wherever
  // the kept value took the reading.
  auto whole = parse_whole(text, max_depth);
  return std::unexpected(whole ? JsonRefusal{"not JSON", Json()} : std::move(whole.error()));
}

namespace {

void clear_below(Json& value, std::size_t depth) noexcept {
  if (depth >= kJsonNestingLimit) return;
  if (value.is_array()) {
    auto& elements = value.get_ref<Json::array_t&>();
    for (Json& element : elements) {
      if (element.is_structured()) clear_below(element, depth + 1);
    }
    elements.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& [key, member] : members) {
      if (member.is_structured()) clear_below(member, depth + 1);
    }
    members.clear();
  }
}

}  // namespace

void clear_json(Json& value) noexcept {
  clear_below(value, 0);
  value = nullptr;
}

std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  auto parsed = parse_json_noting_repeats(text, max_depth);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(parsed->value);
}

namespace json_reader_detail {

double read_float(const std::string& token) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return strtod_l(token.c_str(), nullptr, c_locale);
}

}  // namespace json_reader_detail

bool append_json_string_if_valid(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  out += '"';
  std::size_t run = 0;
  std::uint64_t high = 0;  // the top bits of every byte seen: non-ASCII when set
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      std::uint64_t block;
      std::memcpy(&block, s.data() + i, 8);
      high |= block;
      if (!any_json_escape(block)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    high |= c;
    ++i;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - 1 - run);
    run = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  if ((high & 0x8080808080808080) == 0 || is_valid_utf8(s)) return true;
  out.resize(start);
  return false;
}

std::size_t json_string_length(std::string_view s) noexcept {
  std::size_t length = s.size() + 2;
  std::size_t i = 0;
  auto count = [&](unsigned char c) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      length += 1;
    } else if (c < 0x20) {
      length += 5;
    }
  };
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, s.data() + i, 8);
    if (!any_json_escape(block)) continue;
    for (std::size_t k = i; k < i + 8; ++k) count(static_cast<unsigned char>(s[k]));
  }
  for (; i < s.size(); ++i) count(static_cast<unsigned char>(s[i]));
  return length;
}

std::string dump_compact(const Json& value) {
  std::string out;
  if (CompactWriter(out).value(value)) return out;
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace support
