#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

// The JSON type and its parser and writer for the two kinds of text input
// (pointers and std::string iterators) are compiled once, in
// json_instances.cpp, instead of in every file that uses them: most of the
// program's and the tests' compile time went there.
namespace nlohmann {
extern template class basic_json<>;
namespace detail {
extern template class lexer<json, iterator_input_adapter<const char*>>;
extern template class parser<json, iterator_input_adapter<const char*>>;
extern template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class serializer<json>;
}  // namespace detail
}  // namespace nlohmann

namespace support {

// Objects keep their keys in byte order.
using Json = nlohmann::json;

// Deepest nesting of arrays and objects accepted from outside input.
inline constexpr std::size_t kJsonNestingLimit = 128;

// The objects of one parsed text in which a key came more than once. The
// parsed value keeps the last member of such a key, as a plain parse does;
// the earlier members are kept here, so that a strict reader can still refuse
// them, and so that no object of the value can ever take the address of one
// of them. Objects are known by address: the notes hold for the value they
// were made with, moved or not, as long as it is not changed.
class RepeatedKeys {
 public:
  struct Earlier {
    std::string key;
    Json value;
  };

  bool empty() const noexcept { return by_object_.empty(); }

  // The earlier members of `object` whose key came again, in the order of
  // the text; empty for any other value.
  std::span<const Earlier> earlier(const Json& object) const;

  // The first of `keys` that `object` gave more than once.
  std::optional<std::string_view> first_repeated(const Json& object, std::span<const std::string_view> keys) const;

  void note(const Json::object_t& object, std::string key, Json earlier);

  // Only the notes of objects inside `part`, a node of the value, for a
  // reader that keeps that part and lets the rest of the value go.
  RepeatedKeys within(const Json& part) &&;

 private:
  std::unordered_map<const Json::object_t*, std::vector<Earlier>> by_object_;
};

struct ParsedJson {
  Json value;
  RepeatedKeys repeated;
};

// Parses exactly one JSON text (white space around it allowed) with the
// program's reader (support/json_reader.hpp), noting the keys given twice.
// Input nested deeper than `max_depth` is refused as soon as the reader meets
// it, and so is invalid UTF-8 inside strings. Never throws; the error is a
// short text.
std::expected<ParsedJson, std::string> parse_json_noting_repeats(std::string_view text,
                                                                 std::size_t max_depth = kJsonNestingLimit);

// An object parsed with the value of one of its members kept as text.
struct ParsedKeepingMember {
  ParsedJson parsed;
  // The member's value as the text gives it; the parsed object then has no
  // such member.
  std::optional<std::string_view> kept;
};

// A text that is no JSON: why, and what was read of it before the reader
// stopped: the members of its top-level object (null when the text is no
// object). A member whose value the reader was inside is left out, or null
// when the reader stopped inside a number, text or literal.
struct JsonRefusal {
  std::string error;
  Json read_before;
};

// Parses as parse_json_noting_repeats does. When the text is an object, the
// value of its member `member` is not built but kept as text if `keep`,
// asked with the object's members read before it, answers true; the last
// member of that key counts, as in a plain parse. Of the kept value only the
// structure of its strings and brackets and its nesting are checked: what it
// holds is for its reader to check, so a text may pass here whose kept value
// is no JSON. Any other text that is no JSON, an earlier member of that key
// included, is refused with the error a whole parse gives.
std::expected<ParsedKeepingMember, JsonRefusal> parse_json_keeping_member(std::string_view text,
                                                                          std::string_view member,
                                                                          const std::function<bool(const Json&)>& keep,
                                                                          std::size_t max_depth = kJsonNestingLimit);

// The same, for readers to whom a repeated key makes no difference.
std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth = kJsonNestingLimit);

// Empties `value` from its leaves up, to null. The library's own destruction
// first moves every node of a value into a list of its own, which costs about
// twice as much for a call body; nodes nested deeper than kJsonNestingLimit
// are left to it, as it never overflows the stack.
void clear_json(Json& value) noexcept;

// Compact text; invalid UTF-8 in strings is written as U+FFFD instead of throwing.
std::string dump_compact(const Json& value);

// Appends `text` as a JSON string, as dump_compact writes it. False, with
// `out` as it was, when the text is not valid UTF-8.
bool append_json_string_if_valid(std::string& out, std::string_view text);
// The bytes append_json_string_if_valid adds for valid UTF-8 `text`, quotes
// included, so that a large text's JSON is written without growing twice.
std::size_t json_string_length(std::string_view text) noexcept;

}  // namespace support

namespace support {

// A value already written as JSON text (records that keep their key order).
struct JsonText {
  std::string text;
};

}  // namespace support
