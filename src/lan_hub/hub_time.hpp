#pragma once
// The hub's millisecond clock and exact arithmetic on its stamps. Stamps come
// from files and devices and may be any i64, so differences are never formed
// in i64 where they could overflow.

#include <cstdint>
#include <limits>

#include "support/clock.hpp"

namespace lan_hub {

// Milliseconds since the Unix epoch; 0 while the clock reads earlier.
inline std::int64_t now_unix_ms(const support::Clock& clock) {
  const std::int64_t ms = clock.unix_ms();
  return ms < 0 ? 0 : ms;
}
inline std::int64_t now_unix_ms() { return now_unix_ms(support::system_clock()); }

// |a - b|, exact for any two values.
inline std::uint64_t ms_distance(std::int64_t a, std::int64_t b) noexcept {
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// now - then > limit (limit >= 0), as an exact signed difference: a `then`
// later than `now` has not elapsed at all.
inline bool elapsed_more_than(std::int64_t then, std::int64_t now, std::int64_t limit) noexcept {
  return now > then && ms_distance(now, then) > static_cast<std::uint64_t>(limit);
}

// a + b for b >= 0, held at the largest i64 instead of wrapping.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

}  // namespace lan_hub
