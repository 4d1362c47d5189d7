#pragma once
// JSON from the network and from the board file, parsed so that a key given
// twice inside one object can still be told (the plain reader keeps only the
// last one). Nesting deeper than the program's limit is refused.

#include <optional>
#include <string_view>
#include <unordered_set>

#include "support/json.hpp"

namespace lan_hub {

using support::Json;

struct StrictJson {
  // Duplicate keys inside one object: the later value is the one kept.
  Json value;
  std::unordered_set<const Json::object_t*> duplicated;

  // True when `object` (a node of `value`) was written with a key twice.
  bool has_duplicate_key(const Json& object) const;
};

// One JSON text, white space around it allowed, nothing else after it.
std::optional<StrictJson> parse_strict_json(std::string_view text);

}  // namespace lan_hub
