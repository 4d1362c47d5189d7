#pragma once
// Strict JSON records, each described once by a field table that drives both
// its reading and its writing:
//
//   constexpr auto json_record(std::type_identity<HubItem>) {
//     return support::record_table("HubItem", support::required_field("id", &HubItem::id),
//                                  support::optional_field("station_id", &HubItem::station_id),
//                                  support::defaulted_field("notes", &HubItem::notes), ...);
//   }
//
// declared beside the record (found by argument-dependent lookup), in the
// record's declared order.
//
// Reading: a record is a JSON object or a JSON array.
// - Object: members in any order; keys that name no field are skipped with
//   their values; a field given twice is refused (where the parse noted it);
//   a missing required field is refused, a missing optional one is absent, a
//   missing defaulted one keeps the value of a default-made record.
// - Array: one element per field in declared order; a short array leaves the
//   remaining fields missing, as above; a longer one is refused.
// - Types are strict: texts take JSON strings only, integers whole numbers
//   (no fraction or exponent) within their type's range, booleans true and
//   false, lists arrays; null is taken only by optional values, as absent.
// - A value's own problem is told before the record's missing field or wrong
//   length; the first problem found is the answer, in the reader's words
//   (support/json_phrases.hpp).
// Writing: every field in declared order, an absent optional as null (an
// absent omitted one is left out); as compact JSON text, or as a JSON value
// (whose objects keep keys in byte order).

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/json_phrases.hpp"

namespace support {

// ---- field tables ----------------------------------------------------------

enum class Presence { required, optional, defaulted, omitted };

template <class Record, class Member, Presence P>
struct Field {
  using member_type = Member;
  static constexpr Presence presence = P;
  std::string_view name;
  Member Record::*member;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Refused when missing.
template <class Record, class Member>
  requires(!IsOptional<Member>::value)
constexpr Field<Record, Member, Presence::required> required_field(std::string_view name, Member Record::*member) {
  return {name, member};
}

// Absent when missing or null.
template <class Record, class Member>
constexpr Field<Record, std::optional<Member>, Presence::optional> optional_field(
    std::string_view name, std::optional<Member> Record::*member) {
  return {name, member};
}

// Read as an optional field; written only when it holds a value.
template <class Record, class Member>
constexpr Field<Record, std::optional<Member>, Presence::omitted> omitted_field(
    std::string_view name, std::optional<Member> Record::*member) {
  return {name, member};
}

// Keeps the default-made record's value when missing; null is refused.
template <class Record, class Member>
  requires(!IsOptional<Member>::value)
constexpr Field<Record, Member, Presence::defaulted> defaulted_field(std::string_view name, Member Record::*member) {
  return {name, member};
}

template <class Record, class... Fields>
struct RecordTable {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class Record, Presence... P, class... Members>
constexpr RecordTable<Record, Field<Record, Members, P>...> record_table(std::string_view name,
                                                                        Field<Record, Members, P>... fields) {
  return {name, std::tuple(fields...)};
}

template <class T>
concept JsonRecord = requires { json_record(std::type_identity<T>{}); };

// A type that brings its own reader instead of a field table.
template <class T>
concept SelfReadJson = requires(const Json& j) {
  { T::from_json(j) } -> std::same_as<std::expected<T, std::string>>;
};

// ---- reading ---------------------------------------------------------------

// How a too long array is described: as the reader of a call body does, or
// as the reader of an already buffered value (the tagged till events) does.
enum class Overlong { fewer_elements, elements_in_sequence };

struct ReadContext {
  // The keys that the parsed text gave twice; null when that is not known.
  const RepeatedKeys* repeated = nullptr;
  Overlong overlong = Overlong::fewer_elements;
};

using ReadResult = std::expected<void, std::string>;

template <class T>
struct JsonValue;

template <class T>
std::expected<T, std::string> read_json(const Json& value, const ReadContext& context = {}) {
  T out{};
  if (auto read = JsonValue<T>::read(value, out, context); !read) return std::unexpected(std::move(read.error()));
  return out;
}

// Appends a JSON string: quotation mark, reverse solidus and control
// characters escaped, everything else as itself; invalid UTF-8 becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// One record (or any value) from JSON text, strictly: nothing but white
// space may follow the value, and a record's field given twice is refused.
template <class T>
std::expected<T, std::string> read_json_text(std::string_view text) {
  auto parsed = parse_json_noting_repeats(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_json<T>(parsed->value, ReadContext{&parsed->repeated});
}

template <class T>
void write_json_text(std::string& out, const T& value) {
  JsonValue<T>::write_text(out, value);
}

template <class T>
std::string json_text(const T& value) {
  std::string out;
  out.reserve(128);
  write_json_text(out, value);
  return out;
}

template <class T>
Json to_json(const T& value) {
  return JsonValue<T>::to_json(value);
}

// A text, or a view of the text inside the value read (which lives as long
// as that value).
template <class S>
  requires(std::same_as<S, std::string> || std::same_as<S, std::string_view>)
struct JsonValue<S> {
  static ReadResult read(const Json& v, S& out, const ReadContext&) {
    if (!v.is_string()) return std::unexpected(phrases::invalid_type(v, phrases::kString));
    out = v.get_ref<const std::string&>();
    return {};
  }
  static void write_text(std::string& out, std::string_view value) { append_json_string(out, value); }
  static Json to_json(std::string_view value) { return Json(value); }
};

template <>
struct JsonValue<bool> {
  static ReadResult read(const Json& v, bool& out, const ReadContext&) {
    if (!v.is_boolean()) return std::unexpected(phrases::invalid_type(v, phrases::kBoolean));
    out = v.get<bool>();
    return {};
  }
  static void write_text(std::string& out, bool value) { out += value ? "true" : "false"; }
  static Json to_json(bool value) { return Json(value); }
};

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct JsonValue<I> {
  static ReadResult read(const Json& v, I& out, const ReadContext&) {
    constexpr std::string_view name = phrases::integer_name<I>();
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return std::unexpected(phrases::invalid_value(v, name));
      }
      out = static_cast<I>(n);
      return {};
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      const bool fits = n >= 0 ? static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())
                               : std::is_signed_v<I> && n >= static_cast<std::int64_t>(std::numeric_limits<I>::min());
      if (!fits) return std::unexpected(phrases::invalid_value(v, name));
      out = static_cast<I>(n);
      return {};
    }
    return std::unexpected(phrases::invalid_type(v, name));
  }
  static void write_text(std::string& out, I value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
  }
  static Json to_json(I value) { return Json(value); }
};

// Any JSON value, taken as it stands; written compact, its objects' keys in
// byte order.
template <>
struct JsonValue<Json> {
  static ReadResult read(const Json& v, Json& out, const ReadContext&) {
    out = v;
    return {};
  }
  static void write_text(std::string& out, const Json& value) { out += dump_compact(value); }
  static Json to_json(const Json& value) { return value; }
};

template <class T>
struct JsonValue<std::optional<T>> {
  static ReadResult read(const Json& v, std::optional<T>& out, const ReadContext& context) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return JsonValue<T>::read(v, out.emplace(), context);
  }
  static void write_text(std::string& out, const std::optional<T>& value) {
    if (value) {
      JsonValue<T>::write_text(out, *value);
    } else {
      out += "null";
    }
  }
  static Json to_json(const std::optional<T>& value) { return value ? JsonValue<T>::to_json(*value) : Json(nullptr); }
};

template <class T>
struct JsonValue<std::vector<T>> {
  static ReadResult read(const Json& v, std::vector<T>& out, const ReadContext& context) {
    if (!v.is_array()) return std::unexpected(phrases::invalid_type(v, phrases::kSequence));
    const auto& elements = v.get_ref<const Json::array_t&>();
    out.clear();
    out.reserve(elements.size());
    for (const Json& element : elements) {
      if (auto read = JsonValue<T>::read(element, out.emplace_back(), context); !read) return read;
    }
    return {};
  }
  static void write_text(std::string& out, const std::vector<T>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += ',';
      JsonValue<T>::write_text(out, values[i]);
    }
    out += ']';
  }
  static Json to_json(const std::vector<T>& values) {
    Json list = Json::array();
    for (const T& value : values) list.push_back(JsonValue<T>::to_json(value));
    return list;
  }
};

// A view of the elements of the array read; it lives as long as that value.
template <>
struct JsonValue<std::span<const Json>> {
  static ReadResult read(const Json& v, std::span<const Json>& out, const ReadContext&) {
    if (!v.is_array()) return std::unexpected(phrases::invalid_type(v, phrases::kSequence));
    out = v.get_ref<const Json::array_t&>();
    return {};
  }
};

// An object from text to values. Of a key given twice the last value is
// kept, but every earlier one must read as well.
template <class T>
struct JsonValue<std::map<std::string, T>> {
  static ReadResult read(const Json& v, std::map<std::string, T>& out, const ReadContext& context) {
    if (!v.is_object()) return std::unexpected(phrases::invalid_type(v, phrases::kMap));
    if (context.repeated != nullptr) {
      for (const RepeatedKeys::Earlier& earlier : context.repeated->earlier(v)) {
        T ignored{};
        if (auto read = JsonValue<T>::read(earlier.value, ignored, context); !read) return read;
      }
    }
    out.clear();
    for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) {
      if (auto read = JsonValue<T>::read(member, out.emplace_hint(out.end(), key, T{})->second, context); !read) {
        return read;
      }
    }
    return {};
  }
  static void write_text(std::string& out, const std::map<std::string, T>& values) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : values) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      JsonValue<T>::write_text(out, value);
    }
    out += '}';
  }
  static Json to_json(const std::map<std::string, T>& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key] = JsonValue<T>::to_json(value);
    return object;
  }
};

template <SelfReadJson T>
struct JsonValue<T> {
  static ReadResult read(const Json& v, T& out, const ReadContext&) {
    auto read = T::from_json(v);
    if (!read) return std::unexpected(std::move(read.error()));
    out = std::move(*read);
    return {};
  }
};

template <JsonRecord Record>
struct JsonValue<Record> {
  static constexpr auto table = json_record(std::type_identity<Record>{});
  static constexpr std::size_t kFields = std::tuple_size_v<decltype(table.fields)>;

  static constexpr std::array<std::string_view, kFields> names =
      std::apply([](const auto&... f) { return std::array<std::string_view, kFields>{f.name...}; }, table.fields);
  static constexpr std::array<bool, kFields> required = std::apply(
      [](const auto&... f) { return std::array<bool, kFields>{(f.presence == Presence::required)...}; }, table.fields);
  // Field positions in byte order of their names: the object's members come
  // in that order too, so one walk through both finds every field.
  static constexpr std::array<std::size_t, kFields> by_name = [] {
    std::array<std::size_t, kFields> order{};
    for (std::size_t i = 0; i < kFields; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
  }();

  template <std::size_t I>
  static ReadResult read_field(const Json& v, Record& out, const ReadContext& context) {
    constexpr auto field = std::get<I>(table.fields);
    return JsonValue<typename decltype(field)::member_type>::read(v, out.*(field.member), context);
  }

  using FieldReader = ReadResult (*)(const Json&, Record&, const ReadContext&);
  static constexpr std::array<FieldReader, kFields> readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldReader, kFields>{&read_field<I>...};
  }(std::make_index_sequence<kFields>{});

  // `skip`: leading array elements that belong to the caller (a tag).
  static ReadResult read(const Json& v, Record& out, const ReadContext& context, std::size_t skip = 0) {
    if (v.is_array()) return read_array(v.get_ref<const Json::array_t&>(), out, context, skip);
    if (!v.is_object()) return std::unexpected(phrases::invalid_type(v, phrases::struct_named(table.name)));
    if (context.repeated != nullptr) {
      if (auto twice = context.repeated->first_repeated(v, names)) return std::unexpected(phrases::duplicate_field(*twice));
    }
    std::array<bool, kFields> given{};
    std::size_t next = 0;
    for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) {
      while (next < kFields && names[by_name[next]] < key) ++next;
      if (next == kFields) break;
      if (names[by_name[next]] != key) continue;
      const std::size_t i = by_name[next++];
      given[i] = true;
      if (auto read = readers[i](member, out, context); !read) return read;
    }
    for (std::size_t i = 0; i < kFields; ++i) {
      if (required[i] && !given[i]) return std::unexpected(phrases::missing_field(names[i]));
    }
    return {};
  }

  static ReadResult read_array(const Json::array_t& elements, Record& out, const ReadContext& context,
                               std::size_t skip) {
    const std::size_t count = elements.size() - std::min(skip, elements.size());
    for (std::size_t i = 0; i < kFields && i < count; ++i) {
      if (auto read = readers[i](elements[skip + i], out, context); !read) return read;
    }
    if (count > kFields) {
      return std::unexpected(phrases::invalid_length(count, context.overlong == Overlong::fewer_elements
                                                                ? std::string(phrases::kFewerElements)
                                                                : phrases::elements_in_sequence(kFields)));
    }
    for (std::size_t i = count; i < kFields; ++i) {
      if (required[i]) return std::unexpected(phrases::invalid_length(i, phrases::struct_with_elements(table.name, kFields)));
    }
    return {};
  }

  static void write_text(std::string& out, const Record& record) {
    out += '{';
    std::apply(
        [&](const auto&... field) {
          bool first = true;
          auto one = [&](const auto& f) {
            if constexpr (std::remove_cvref_t<decltype(f)>::presence == Presence::omitted) {
              if (!(record.*(f.member))) return;
            }
            if (!first) out += ',';
            first = false;
            append_json_string(out, f.name);
            out += ':';
            write_json_text(out, record.*(f.member));
          };
          (one(field), ...);
        },
        table.fields);
    out += '}';
  }

  static Json to_json(const Record& record) {
    Json object = Json::object();
    auto one = [&](const auto& f) {
      if constexpr (std::remove_cvref_t<decltype(f)>::presence == Presence::omitted) {
        if (!(record.*(f.member))) return;
      }
      object[std::string(f.name)] = support::to_json(record.*(f.member));
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, table.fields);
    return object;
  }
};

// A record whose array form starts after `skip` elements of the caller's.
template <JsonRecord Record>
std::expected<Record, std::string> read_record(const Json& value, const ReadContext& context, std::size_t skip) {
  Record out{};
  if (auto read = JsonValue<Record>::read(value, out, context, skip); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

}  // namespace support
