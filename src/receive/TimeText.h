#pragma once
// The Time header text of a received object: "YYYYMMDDTHHMMSS" in local time
// or with a trailing upper-case "Z" in UTC.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumi {

struct TimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool utc = false;
};

// Reads the six fields (year up to 4 digits, the others up to 2, a 'T'
// between day and hour); nullopt unless all six are there.
std::optional<TimeFields> ParseTimeText(std::string_view text);

// True when the fields name a real calendar instant: year 1601 to 9999,
// month 1 to 12, a day that the month has, hour 0-23, minute and second 0-59.
bool TimeFieldsInRange(const TimeFields& t);

// Seconds since 1970 (UTC) for the fields; local fields go through the C
// library's local-time conversion. nullopt when out of range or unconvertible.
std::optional<int64_t> TimeFieldsToUnix(const TimeFields& t);

// Both steps at once.
std::optional<int64_t> TimeTextToUnix(std::string_view text);

}  // namespace lumi
