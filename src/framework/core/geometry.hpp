/*
 * Plain value types compared field by field; the monitor hit test treats the right and bottom
 * edges as outside, so two adjoining monitors do not both claim a pixel.
 */
#pragma once
// Positions and sizes in physical pixels, colours, and monitors.

#include <cstdint>
#include <optional>
#include <string>

namespace fw {

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  Position position;
  Size size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;

  bool contains(Position p) const {
    // The far edges are summed in 64 bits, since a signed position plus an unsigned size would
    // wrap in 32: a monitor at x = -1920 of width 1920 holds -1920 to -1, not 0.
    return p.x >= position.x && p.y >= position.y &&
           static_cast<std::int64_t>(p.x) < static_cast<std::int64_t>(position.x) + size.width &&
           static_cast<std::int64_t>(p.y) < static_cast<std::int64_t>(position.y) + size.height;
  }
};

}  // namespace fw
