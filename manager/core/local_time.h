// Time for the console core: "now" and the local time zone come through two small interfaces so
// that tests fix both; LocalCalendar does the calendar arithmetic that smart lists, the job table
// and the summary share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qp::manager {

// Seconds since 1970-01-01 00:00:00 UTC.
using Instant = std::int64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Instant now() const override;
};

// A moment as a wall clock shows it. Fields may lie outside their ranges when handed to
// TimeZone::fromLocal, which carries them over (day 0 is the last day of the month before).
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;           // 0 = Sunday; filled in by toLocal
  int utcOffsetSeconds = 0;  // filled in by toLocal
};

class TimeZone {
 public:
  virtual ~TimeZone() = default;
  virtual CivilTime toLocal(Instant instant) const = 0;
  // The instant at which the wall clock shows `local`; in a gap or overlap of daylight-saving
  // time the zone picks one, as mktime does.
  virtual Instant fromLocal(const CivilTime& local) const = 0;
};

// The process's zone (TZ and /etc/localtime).
class SystemTimeZone final : public TimeZone {
 public:
  CivilTime toLocal(Instant instant) const override;
  Instant fromLocal(const CivilTime& local) const override;
};

// A zone with one offset all year.
class FixedOffsetTimeZone final : public TimeZone {
 public:
  explicit FixedOffsetTimeZone(int offsetSeconds) : offset_(offsetSeconds) {}
  CivilTime toLocal(Instant instant) const override;
  Instant fromLocal(const CivilTime& local) const override;

 private:
  int offset_;
};

CivilTime civilFromUtc(Instant instant);
// Days since 1970-01-01 and civil dates (proleptic Gregorian), for fields already in range.
std::int64_t daysFromCivil(int year, int month, int day);
void civilFromDays(std::int64_t days, int& year, int& month, int& day);

// A zone that asks its base zone for the offset once per quarter hour (offsets change only at
// whole quarter hours) and does the rest by arithmetic: the job table and the export convert a
// time stamp per row, and the C library's zone functions take a lock each call.
class CachedZone {
 public:
  explicit CachedZone(const TimeZone& zone) : zone_(zone) {}
  CivilTime toLocal(Instant instant);

 private:
  const TimeZone& zone_;
  std::unordered_map<std::int64_t, int> offsets_;
};

// Appends "%Y-%m-%d %H:%M:%S" and, with `withOffset`, " %z".
void appendCivil(std::string& out, const CivilTime& time, bool withOffset);
// Whether the year of `time` has four places, as appendCivil writes it: the wall clock of a zone
// east of UTC passes 9999 before UTC does, one west of it goes back before 0000.
bool hasFourDigitYear(const CivilTime& time);
void appendTwoDigits(std::string& out, int value);
Instant utcFromCivil(const CivilTime& utc);

// Instants this code writes stay within years 0000 to 9999, where the stamp form has four places.
Instant clampToWritable(double seconds);

// "%Y-%m-%d %H:%M:%S +0000": the form in which job time stamps are stored.
std::string formatUtcStamp(Instant instant);
// The same moment on the local wall clock with its offset: "%Y-%m-%d %H:%M:%S %z".
std::string formatLocalStamp(const TimeZone& zone, Instant instant);
// Reads "%Y-%m-%d %H:%M:%S %z" (the stored form); nothing when the text is not in that form.
std::optional<Instant> parseStamp(std::string_view text);

class LocalCalendar {
 public:
  explicit LocalCalendar(const TimeZone& zone) : zone_(zone) {}
  const TimeZone& zone() const { return zone_; }

  Instant dayEnd(Instant now) const;   // today 23:59:59
  Instant hourEnd(Instant now) const;  // this hour, minute and second 59
  Instant dayStart(Instant now, int daysToAdd = 0) const;
  // 00:00:00 on Sunday of the week holding `now`, moved by whole weeks.
  Instant weekStart(Instant now, std::int64_t weeksToAdd = 0) const;
  Instant monthStart(Instant now, std::int64_t monthsToAdd = 0) const;
  Instant yearStart(Instant now, std::int64_t yearsToAdd = 0) const;
  // The same wall-clock time a number of calendar months away.
  Instant addMonths(Instant instant, int months) const;

 private:
  const TimeZone& zone_;
};

}  // namespace qp::manager
