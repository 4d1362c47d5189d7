#pragma once
// How a discovered printer reads in a failed expectation.

#include <ostream>

#include "discovery/merge.hpp"

namespace discovery {

inline void PrintTo(const DiscoveredPrinter& p, std::ostream* out) {
  *out << p.host << ":" << p.port << " " << p.name.value_or("(none)") << " " << p.source << (p.raw ? " raw" : "");
}

}  // namespace discovery
