/*
 * Builds what one crash file holds: its name, its timestamp and its JSON object. A clock reading
 * becomes a CrashTime of whole seconds and milliseconds, and both the file name and the `at` text
 * are computed from that type. Text fields pass through UTF-8 repair on their way into the record,
 * and the two long ones also through the length cut.
 */
#include "crash_log/crash_record.hpp"

#include <ctime>

#include "support/unicode.hpp"

namespace crash_log {
namespace {

// Classifies a record as a fault raised by the native program's own code.
constexpr std::string_view kRecordType = "native_panic";

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t days) noexcept {
  // Moves day zero from 1970-01-01 to 0000-03-01. With years starting in March, the leap day is
  // the last day of a year and needs no special case. Day 0 becomes 719468: era 4, year of era
  // 369, day of year 306, which comes out as 1970-01-01.
  days += 719468;
  // Rounds down for negative days too, so `day_of_era` stays within 0 to 146096 and fits the
  // unsigned type.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Repair runs before the cut, so the limit applies to the bytes that are really stored.
std::string record_text(std::string_view raw) { return truncate_to_char_boundary(support::repair_utf8(raw)); }

}  // namespace

std::string truncate_to_char_boundary(std::string_view text) {
  return std::string(text.substr(0, support::utf8_prefix_length(text, kMaxRecordText)));
}

CrashTime CrashTime::from_clock(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
  if (seconds < 0 || nanoseconds < 0) return CrashTime{};
  return CrashTime{seconds, static_cast<std::uint32_t>(nanoseconds / 1'000'000)};
}

CrashTime CrashTime::now() noexcept {
  // Zeroed first, so a clock call that writes nothing yields the epoch.
  timespec reading{};
  ::clock_gettime(CLOCK_REALTIME, &reading);
  return from_clock(reading.tv_sec, reading.tv_nsec);
}

std::string format_crash_at(const CrashTime& time) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  const CivilDate date = civil_from_days(time.seconds / kSecondsPerDay);
  const std::int64_t second_of_day = time.seconds % kSecondsPerDay;
  std::string out;
  append_padded(out, date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  out += 'T';
  append_padded(out, second_of_day / 3600, 2);
  out += ':';
  append_padded(out, second_of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, second_of_day % 60, 2);
  out += '.';
  append_padded(out, time.millis, 3);
  out += 'Z';
  return out;
}

std::string crash_file_name(const CrashTime& time) {
  // Second 1741944413 with 589 ms gives "crash-1741944413589.json". While the numbers have equally
  // many digits, byte order of the names is time order.
  return "crash-" + std::to_string(time.seconds * 1000 + time.millis) + ".json";
}

support::Json make_crash_record(const CrashRecordFields& fields) {
  support::Json device = support::Json::object();
  device["appVersion"] = fields.app_version ? support::Json(support::repair_utf8(*fields.app_version)) : support::Json();
  device["osRelease"] = std::string(kOsRelease);

  support::Json record = support::Json::object();
  record["at"] = format_crash_at(fields.time);
  record["device"] = std::move(device);
  record["exception"] = "panic";
  record["kind"] = "native";
  record["message"] = record_text(fields.message);
  record["process"] = support::repair_utf8(fields.process);
  record["stack"] = record_text(fields.stack);
  record["thread"] = support::repair_utf8(fields.thread);
  record["type"] = std::string(kRecordType);
  return record;
}

}  // namespace crash_log
