/*
 * Checks that bytes written directly as a JSON array match what support::Json dumps for the same
 * vector.
 */
#include "support/json_bytes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/json.hpp"

namespace {

TEST(JsonByteArray, WritesWhatTheJsonWriterWritesForEveryByte) {
  std::vector<std::uint8_t> every(256);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(support::json_byte_array(every), support::Json(every).dump());
  EXPECT_EQ(support::json_byte_array({}), "[]");
  const std::vector<std::uint8_t> one{7};
  EXPECT_EQ(support::json_byte_array(one), "[7]");
  std::string out = "{\"data\":";
  const std::vector<std::uint8_t> some{255, 0, 10};
  // Appends behind the existing text; closing the object stays with the caller.
  support::append_json_byte_array(out, some);
  EXPECT_EQ(out, "{\"data\":[255,0,10]");
}

}  // namespace
