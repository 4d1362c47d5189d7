#pragma once
// The content of one crash file and the names and times it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace crash_log {

// Longest text a record keeps in `message` and in `stack`.
inline constexpr std::size_t kMaxRecordText = 65536;

// The build target this program is made for, written into every record.
inline constexpr std::string_view kOsRelease = "linux x86_64";

// A copy of `text`, cut to its longest prefix of at most 65536 bytes that
// ends on a character boundary.
std::string truncate_to_char_boundary(std::string_view text);

// A moment of the real-time clock as the crash file uses it.
struct CrashTime {
  std::int64_t seconds = 0;
  std::uint32_t millis = 0;

  // A clock reading before the Unix epoch becomes the epoch itself.
  static CrashTime from_clock(std::int64_t seconds, std::int64_t nanoseconds) noexcept;
  static CrashTime now() noexcept;
};

// "2025-03-14T09:26:53.589Z" (UTC, the year zero-padded to four digits).
std::string format_crash_at(const CrashTime& time);
// "crash-" + milliseconds since the epoch + ".json".
std::string crash_file_name(const CrashTime& time);

struct CrashRecordFields {
  CrashTime time;
  std::optional<std::string> app_version;
  std::string message;
  std::string process;
  std::string stack;
  std::string thread;
};

// The record object. Text fields are repaired to valid UTF-8 first, and the
// message and stack are then cut to 65536 bytes.
support::Json make_crash_record(const CrashRecordFields& fields);

}  // namespace crash_log
