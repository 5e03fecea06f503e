/*
 * Converts between instants counted in seconds and wall-clock fields, and writes and reads the
 * text form of time stamps. The calendar methods share one path: the zone turns an instant into
 * local fields, the fields are changed, and fromLocal turns them back, carrying over any that left
 * their range. The cached conversion and the stamp parser work by day arithmetic instead of the C
 * library, apart from asking the base zone for an offset not yet known. That table of offsets is
 * the one state changed here, and it is filled without a lock.
 */
#include "manager/core/local_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace qp::manager {
namespace {

constexpr Instant kFirstWritable = -62167219200;  // 0000-01-01 00:00:00 UTC
constexpr Instant kLastWritable = 253402300799;   // 9999-12-31 23:59:59 UTC
// Calendar steps beyond ten thousand years lead out of the writable range anyway; clamping them
// first keeps the field arithmetic far from integer overflow.
constexpr std::int64_t kMaxYears = 20000;

std::tm toTm(const CivilTime& civil) {
  std::tm tm{};
  tm.tm_year = civil.year - 1900;
  tm.tm_mon = civil.month - 1;
  tm.tm_mday = civil.day;
  tm.tm_hour = civil.hour;
  tm.tm_min = civil.minute;
  tm.tm_sec = civil.second;
  // Minus one leaves it to mktime to find out whether daylight-saving time applies at this local
  // time; a fixed 0 or 1 could shift the result by an hour.
  tm.tm_isdst = -1;
  return tm;
}

CivilTime fromTm(const std::tm& tm, int offset) {
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday, offset};
}

std::string formatCivil(const CivilTime& c, int offsetSeconds) {
  char sign = offsetSeconds < 0 ? '-' : '+';
  // The sign is taken off before dividing, so an offset under an hour keeps it: -1800 gives '-',
  // 30 minutes and the text "-0030".
  int offsetMinutes = std::abs(offsetSeconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", c.year, c.month,
                c.day, c.hour, c.minute, c.second, sign, offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

// `perYear` is the number of steps in a year, so months (12) are held to 240000 either way, which
// fits an int and can still be added to a field.
int clampSteps(std::int64_t steps, std::int64_t perYear) {
  return static_cast<int>(std::clamp(steps, -kMaxYears * perYear, kMaxYears * perYear));
}

}  // namespace

Instant SystemClock::now() const {
  return static_cast<Instant>(std::time(nullptr));
}

CivilTime SystemTimeZone::toLocal(Instant instant) const {
  std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fromTm(tm, static_cast<int>(tm.tm_gmtoff));
}

Instant SystemTimeZone::fromLocal(const CivilTime& local) const {
  std::tm tm = toTm(local);
  return static_cast<Instant>(std::mktime(&tm));
}

CivilTime FixedOffsetTimeZone::toLocal(Instant instant) const {
  // Shifting the instant and reading it as UTC gives the local fields. civilFromUtc reports offset
  // 0, so the real offset is filled in afterwards.
  CivilTime civil = civilFromUtc(instant + offset_);
  civil.utcOffsetSeconds = offset_;
  return civil;
}

Instant FixedOffsetTimeZone::fromLocal(const CivilTime& local) const {
  return utcFromCivil(local) - offset_;
}

CivilTime civilFromUtc(Instant instant) {
  std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fromTm(tm, 0);
}

Instant utcFromCivil(const CivilTime& utc) {
  std::tm tm = toTm(utc);
  tm.tm_isdst = 0;
  return static_cast<Instant>(timegm(&tm));
}

Instant clampToWritable(double seconds) {
  // NaN compares false with both bounds and would reach the cast, which is undefined for it.
  if (std::isnan(seconds)) return 0;
  // Rounds towards the past on both sides of 1970: -0.5 becomes -1, where a plain cast would give
  // 0.
  seconds = std::floor(seconds);
  if (seconds < static_cast<double>(kFirstWritable)) return kFirstWritable;
  if (seconds > static_cast<double>(kLastWritable)) return kLastWritable;
  return static_cast<Instant>(seconds);
}

std::string formatUtcStamp(Instant instant) {
  return formatCivil(civilFromUtc(clampToWritable(static_cast<double>(instant))), 0);
}

std::string formatLocalStamp(const TimeZone& zone, Instant instant) {
  CivilTime local = zone.toLocal(clampToWritable(static_cast<double>(instant)));
  return formatCivil(local, local.utcOffsetSeconds);
}

std::int64_t daysFromCivil(int year, int month, int day) {
  // Years are counted from March, so that the leap day is the last day of its year; January and
  // February belong to the year before.
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yearOfEra = y - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0, 31, 61 and so on.
  // For 1970-01-01 this is day 306 of year 1969, and the final sum is 719468 - 719468 = 0.
  std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  // Division truncates towards zero, so a negative count is lowered first to land in the 400-year
  // era (146097 days) that holds it.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last term keeps the final day of an era,
  // 146096, in year 399 instead of starting year 400.
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

CivilTime CachedZone::toLocal(Instant instant) {
  Instant at = clampToWritable(static_cast<double>(instant));
  // Floors to the quarter hour, also before 1970: second -1 belongs to quarter -1, not to quarter
  // 0, which may have another offset.
  std::int64_t quarter = (at >= 0 ? at : at - 899) / 900;
  auto found = offsets_.find(quarter);
  if (found == offsets_.end())
    found = offsets_.emplace(quarter, zone_.toLocal(at).utcOffsetSeconds).first;
  CivilTime local;
  local.utcOffsetSeconds = found->second;
  std::int64_t seconds = at + found->second;
  std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  std::int64_t secondOfDay = seconds - days * 86400;
  civilFromDays(days, local.year, local.month, local.day);
  local.hour = static_cast<int>(secondOfDay / 3600);
  local.minute = static_cast<int>(secondOfDay / 60 % 60);
  local.second = static_cast<int>(secondOfDay % 60);
  // The remainder is negative before 1970, and adding 11 (4 for Thursday plus 7) keeps the sum
  // positive: day -1 gives 10 % 7 = 3, a Wednesday.
  local.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return local;
}

void appendTwoDigits(std::string& out, int value) {
  // Keeps the last two decimal places of a value that must not be negative; 100 is written as
  // "00". A year beyond 9999 would thus lose its leading digit in appendCivil, so check
  // hasFourDigitYear first.
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

bool hasFourDigitYear(const CivilTime& time) {
  return time.year >= 0 && time.year <= 9999;
}

void appendCivil(std::string& out, const CivilTime& t, bool withOffset) {
  appendTwoDigits(out, t.year / 100);
  appendTwoDigits(out, t.year % 100);
  out += '-';
  appendTwoDigits(out, t.month);
  out += '-';
  appendTwoDigits(out, t.day);
  out += ' ';
  appendTwoDigits(out, t.hour);
  out += ':';
  appendTwoDigits(out, t.minute);
  out += ':';
  appendTwoDigits(out, t.second);
  if (!withOffset) return;
  out += t.utcOffsetSeconds < 0 ? " -" : " +";
  int minutes = std::abs(t.utcOffsetSeconds) / 60;
  appendTwoDigits(out, minutes / 60);
  appendTwoDigits(out, minutes % 60);
}

std::optional<Instant> parseStamp(std::string_view text) {
  // Fixed widths: "YYYY-MM-DD HH:MM:SS +HHMM".
  if (text.size() != 25) return std::nullopt;
  // Reads exactly `count` digits, refusing signs and blanks. It does no bounds check of its own
  // and relies on the length test above.
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  static constexpr std::pair<std::size_t, char> kSeparators[] = {{4, '-'},  {7, '-'},  {10, ' '},
                                                                 {13, ':'}, {16, ':'}, {19, ' '}};
  for (auto [at, c] : kSeparators)
    if (text[at] != c) return std::nullopt;
  if (text[20] != '+' && text[20] != '-') return std::nullopt;
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
       minute = digits(14, 2), second = digits(17, 2), zoneHours = digits(21, 2),
       zoneMinutes = digits(23, 2);
  if (!year || !month || !day || !hour || !minute || !second || !zoneHours || !zoneMinutes)
    return std::nullopt;
  // Second 60, a leap second, is accepted and counts as the first second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60 || *zoneMinutes > 59)
    return std::nullopt;
  int offset = (*zoneHours * 3600 + *zoneMinutes * 60) * (text[20] == '-' ? -1 : 1);
  // The stamp shows local time, so its offset is subtracted: 02:00:00 +0200 is midnight UTC.
  return daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second -
         offset;
}

Instant LocalCalendar::dayEnd(Instant now) const {
  CivilTime local = zone_.toLocal(now);
  // Setting the fields, rather than adding seconds to midnight, stays right on days of 23 or 25
  // hours.
  local.hour = 23;
  local.minute = 59;
  local.second = 59;
  return zone_.fromLocal(local);
}

Instant LocalCalendar::hourEnd(Instant now) const {
  CivilTime local = zone_.toLocal(now);
  local.minute = 59;
  local.second = 59;
  return zone_.fromLocal(local);
}

Instant LocalCalendar::dayStart(Instant now, int daysToAdd) const {
  CivilTime local = zone_.toLocal(now);
  local.day += daysToAdd;
  local.hour = local.minute = local.second = 0;
  return zone_.fromLocal(local);
}

Instant LocalCalendar::weekStart(Instant now, std::int64_t weeksToAdd) const {
  CivilTime local = zone_.toLocal(now);
  // Goes back to Sunday (weekday 0) and moves by whole weeks. On Wednesday the 2nd the day becomes
  // -1, which fromLocal carries into the month before; one week ahead gives 2 + 7 - 3 = 6.
  local.day += clampSteps(weeksToAdd, 53) * 7 - local.weekday;
  local.hour = local.minute = local.second = 0;
  return zone_.fromLocal(local);
}

Instant LocalCalendar::monthStart(Instant now, std::int64_t monthsToAdd) const {
  CivilTime local = zone_.toLocal(now);
  local.month += clampSteps(monthsToAdd, 12);
  // Must be set before fromLocal: a 31st left in a shorter month would carry over into the month
  // after it.
  local.day = 1;
  local.hour = local.minute = local.second = 0;
  return zone_.fromLocal(local);
}

Instant LocalCalendar::yearStart(Instant now, std::int64_t yearsToAdd) const {
  CivilTime local = zone_.toLocal(now);
  local.year += clampSteps(yearsToAdd, 1);
  local.month = local.day = 1;
  local.hour = local.minute = local.second = 0;
  return zone_.fromLocal(local);
}

Instant LocalCalendar::addMonths(Instant instant, int months) const {
  CivilTime local = zone_.toLocal(instant);
  local.month += months;
  // A month too short for the day ends at its last day, as calendar arithmetic does.
  CivilTime firstOfTarget = local;
  firstOfTarget.day = 1;
  // Day 0 of the following month is the last day of the target month, and the round trip through
  // the zone brings month and year into range. Noon keeps a clock change around midnight from
  // moving the date. January 31 plus one month asks for March 0, gets February 28 or 29, and the
  // day is cut to that.
  CivilTime lastOfTarget =
      zone_.toLocal(zone_.fromLocal(CivilTime{firstOfTarget.year, firstOfTarget.month + 1, 0, 12}));
  local.day = std::min(local.day, lastOfTarget.day);
  return zone_.fromLocal(local);
}

}  // namespace qp::manager
