#pragma once
// JSON from the network and from the board file, parsed so that a key given
// twice inside one object can still be told (the plain reader keeps only the
// last one). Nesting deeper than the program's limit is refused.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/json.hpp"

namespace lan_hub {

using support::Json;

struct StrictJson {
  // Duplicate keys inside one object: the later value is the one kept.
  Json value;
  std::unordered_map<const Json::object_t*, std::vector<std::string>> duplicated;
  // Values that a later duplicate replaced, kept so that no object of the
  // tree can reuse the address of one noted in `duplicated`.
  std::vector<Json> replaced;

  // True when `object` (a node of `value`) was written with one of
  // `fields` twice; other keys given twice do not count.
  bool repeats_any(const Json& object, std::span<const std::string_view> fields) const;
};

// One JSON text, white space around it allowed, nothing else after it.
std::optional<StrictJson> parse_strict_json(std::string_view text);

}  // namespace lan_hub
