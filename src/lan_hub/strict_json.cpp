/*
 * Parses JSON text through the library's SAX interface so that a repeated key leaves a trace
 * beside the finished tree. Parser events drive a stack of open containers, and a value lands in
 * the innermost one or becomes the root. Repeats are filed under the object's heap address, which
 * repeats_any later looks up.
 */
#include "lan_hub/strict_json.hpp"

#include <algorithm>
#include <new>
#include <vector>

namespace lan_hub {
namespace {

// Builds the tree like the library's own DOM builder, and notes the objects
// in which a key came twice.
class Builder {
 public:
  explicit Builder(StrictJson& out) : out_(out) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) {
      // For {"a":1,"a":2} the second key finds the slot holding 1, notes "a", moves 1 to
      // `replaced` and leaves the slot for 2.
      out_.duplicated[&members].push_back(it->first);
      out_.replaced.push_back(std::move(it->second));
    }
    slot_ = &it->second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  Json* place(Json value) {
    if (stack_.empty()) {
      out_.value = std::move(value);
      return &out_.value;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(value));
      return &top->back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= support::kJsonNestingLimit) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  StrictJson& out_;
  // These pointers stay good because only the innermost container grows: a parent array cannot
  // reallocate until its open child has closed.
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

}  // namespace

bool StrictJson::repeats_any(const Json& object, std::span<const std::string_view> fields) const {
  if (!object.is_object()) return false;
  // The lookup goes by address, so an equal copy of a node reports no repeats.
  auto found = duplicated.find(&object.get_ref<const Json::object_t&>());
  if (found == duplicated.end()) return false;
  for (const std::string& key : found->second) {
    if (std::find(fields.begin(), fields.end(), key) != fields.end()) return true;
  }
  return false;
}

std::optional<StrictJson> parse_strict_json(std::string_view text) {
  StrictJson out;
  Builder builder(out);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  // Leaving by move keeps the heap objects where they are; a copied StrictJson would hold
  // addresses of the old tree.
  return out;
}

}  // namespace lan_hub
