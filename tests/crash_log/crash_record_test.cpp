/*
 * Checks the parts of a crash record without raising a fault: cutting text to a byte limit,
 * turning a clock reading into a time, and building file name, timestamp and JSON. The file name
 * and the timestamp are both made from one CrashTime, so the tests feed the same reading to both.
 * The cases lie around the edges, such as the 65536-byte limit, the epoch, leap days and invalid
 * bytes.
 */
#include "crash_log/crash_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using crash_log::crash_file_name;
using crash_log::CrashTime;
using crash_log::format_crash_at;
using crash_log::truncate_to_char_boundary;

TEST(TruncateToCharBoundary, CutsOnlyLongTextAndNeverInsideACharacter) {
  struct Case {
    std::string text;
    std::size_t expected_size;
  };
  const std::string two = "\xC3\xA9";              // é
  const std::string four = "\xF0\x9F\x98\x80";     // 😀
  // A cut at 65536 steps back to the start of a character that crosses it. Four bytes from 65534
  // would end at 65538, so the text stops at 65534; from 65532 they end exactly at the limit and
  // stay, and only the "b" goes.
  const Case cases[] = {
      {"", 0},
      {std::string(65536, 'a'), 65536},
      {std::string(65537, 'a'), 65536},
      // The byte at index 65536 starts a character: a prefix of 65536 bytes.
      {std::string(65536, 'a') + two, 65536},
      // The two-byte character takes bytes 65535 and 65536.
      {std::string(65535, 'a') + two + "b", 65535},
      // A four-byte character over the cut goes whole.
      {std::string(65534, 'a') + four, 65534},
      {std::string(65532, 'a') + four + "b", 65536},
  };
  for (const Case& c : cases) {
    const std::string cut = truncate_to_char_boundary(c.text);
    EXPECT_EQ(cut.size(), c.expected_size) << "input of " << c.text.size() << " bytes";
    // Size alone would not show that the kept bytes are the original prefix.
    EXPECT_EQ(cut, c.text.substr(0, c.expected_size));
  }
}

TEST(CrashTime, ClockBeforeTheEpochIsTheEpoch) {
  // The whole reading is clamped, not just its seconds; otherwise the nanoseconds would give
  // "crash-999.json".
  EXPECT_EQ(crash_file_name(CrashTime::from_clock(-5, 999'999'999)), "crash-0.json");
  EXPECT_EQ(format_crash_at(CrashTime::from_clock(-1, 0)), "1970-01-01T00:00:00.000Z");
  // Milliseconds are rounded down.
  EXPECT_EQ(CrashTime::from_clock(10, 999'999'999).millis, 999u);
}

TEST(CrashTime, NamesAndFormatsTheSameReading) {
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::string at;
    std::string file;
  };
  // The file name joins seconds and milliseconds into one unpadded number, while the timestamp
  // pads to three digits: 7 gives "crash-7.json" but ".007Z". The year 2000 has a 29 February and
  // 2100 has none. A year past 9999 takes a fifth digit.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000Z", "crash-0.json"},
      {0, 7'000'000, "1970-01-01T00:00:00.007Z", "crash-7.json"},
      {1741944413, 589'000'000, "2025-03-14T09:26:53.589Z", "crash-1741944413589.json"},
      {951782400, 0, "2000-02-29T00:00:00.000Z", "crash-951782400000.json"},
      {4107542399, 999'000'000, "2100-02-28T23:59:59.999Z", "crash-4107542399999.json"},
      {253402300800, 0, "10000-01-01T00:00:00.000Z", "crash-253402300800000.json"},
  };
  for (const Case& c : cases) {
    const CrashTime time = CrashTime::from_clock(c.seconds, c.nanoseconds);
    EXPECT_EQ(format_crash_at(time), c.at);
    EXPECT_EQ(crash_file_name(time), c.file);
  }
}

TEST(CrashRecord, IsCompactWithKeysInByteOrderAndValidText) {
  // The values of "exception", "kind", "type" and "osRelease" are not set here; make_crash_record
  // supplies them.
  crash_log::CrashRecordFields fields;
  fields.time = CrashTime::from_clock(1741944413, 589'000'000);
  fields.app_version = "1.0.23";
  fields.message = "bad \xFF byte";
  fields.process = "orlenta-pos";
  fields.stack = "at src/x.cpp:1:2\n";
  fields.thread = "main";
  EXPECT_EQ(support::dump_compact(crash_log::make_crash_record(fields)),
            "{\"at\":\"2025-03-14T09:26:53.589Z\",\"device\":{\"appVersion\":\"1.0.23\",\"osRelease\":\"linux "
            "x86_64\"},\"exception\":\"panic\",\"kind\":\"native\",\"message\":\"bad \xEF\xBF\xBD byte\","
            "\"process\":\"orlenta-pos\",\"stack\":\"at src/x.cpp:1:2\\n\",\"thread\":\"main\","
            "\"type\":\"native_panic\"}");
}

TEST(CrashRecord, RepairsBeforeCuttingSoTheCutTextStaysValid) {
  crash_log::CrashRecordFields fields;
  // 65535 bytes, then one invalid byte that becomes the three-byte U+FFFD.
  fields.message = std::string(65535, 'a') + "\xFF";
  // Repair makes 65535 + 3 = 65538 bytes, and the cut then drops the whole U+FFFD. In the other
  // order, the 65536 raw bytes would pass uncut and grow beyond the limit.
  const support::Json record = crash_log::make_crash_record(fields);
  EXPECT_EQ(record["message"], std::string(65535, 'a'));
  EXPECT_TRUE(record["device"]["appVersion"].is_null());
}

}  // namespace
