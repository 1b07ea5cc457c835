/*
 * Turns a time text into Unix seconds in three steps: parsing, range check and conversion. Parsing
 * looks only at the shape, so a caller that uses the fields directly has to check their range
 * first; the conversion checks it by itself. UTC fields are computed by plain day arithmetic,
 * while local ones go through mktime and so depend on the time zone in force.
 */
#include "receive/TimeText.h"

#include <cerrno>
#include <ctime>

namespace lumi {
namespace {

// Up to maxDigits decimal digits, at least one.
bool ReadNumber(std::string_view text, size_t& pos, int maxDigits, int& out) {
  // The digit limit is what splits an unbroken run: limits 4, 2 and 2 read "20240131" as 2024, 1
  // and 31.
  int value = 0, digits = 0;
  while (digits < maxDigits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  out = value;
  return digits > 0;
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, as it indexes the table.
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 gives day
  // 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::optional<TimeFields> ParseTimeText(std::string_view text) {
  TimeFields t;
  t.utc = !text.empty() && text.back() == 'Z';
  size_t pos = 0;
  if (!ReadNumber(text, pos, 4, t.year) || !ReadNumber(text, pos, 2, t.month) ||
      !ReadNumber(text, pos, 2, t.day))
    return std::nullopt;
  if (pos >= text.size() || text[pos] != 'T') return std::nullopt;
  ++pos;
  if (!ReadNumber(text, pos, 2, t.hour) || !ReadNumber(text, pos, 2, t.minute) ||
      !ReadNumber(text, pos, 2, t.second))
    return std::nullopt;
  return t;
}

bool TimeFieldsInRange(const TimeFields& t) {
  if (t.year < 1601 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return false;
  return t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

std::optional<int64_t> TimeFieldsToUnix(const TimeFields& t) {
  if (!TimeFieldsInRange(t)) return std::nullopt;
  if (t.utc) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  }
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A negative value lets mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  // Cleared first, since an older error left in errno would make a genuine -1 look like a failure.
  errno = 0;
  time_t r = mktime(&tm);
  // -1 is also a real instant (one second before 1970 UTC); only errno tells.
  if (r == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(r);
}

std::optional<int64_t> TimeTextToUnix(std::string_view text) {
  auto fields = ParseTimeText(text);
  if (!fields) return std::nullopt;
  return TimeFieldsToUnix(*fields);
}

}  // namespace lumi
