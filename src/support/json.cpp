#include "support/json.hpp"

#include <algorithm>
#include <new>

#include "support/unicode.hpp"

namespace support {
namespace {

// Builds the value the way the library's own builder does, noting the
// objects in which a key came twice, and refusing nesting beyond the limit
// before anything deeper is built.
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

  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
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

 private:
  Json* place(Json value) {
    if (stack_.empty()) {
      out_.value = std::move(value);
      return &out_.value;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& elements = top->get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json::value_t kind) {
    if (stack_.size() >= max_depth_) {
      error_ = "nesting too deep";
      return false;
    }
    stack_.push_back(place(Json(kind)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  ParsedJson& out_;
  std::size_t max_depth_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  std::string error_;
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

std::expected<ParsedJson, std::string> parse_json_noting_repeats(std::string_view text, std::size_t max_depth) {
  ParsedJson out;
  Builder builder(out, max_depth);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::unexpected(builder.take_error());
  } catch (const Json::exception& e) {
    return std::unexpected(repair_utf8(e.what()));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  return out;
}

std::expected<Json, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  auto parsed = parse_json_noting_repeats(text, max_depth);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(parsed->value);
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace support
