#include "common/sync/sync_time_stamp.h"

#include <cstdio>
#include <ctime>

#include "common/database/schema.h"

namespace qp::sync {
namespace {

// A left-to-right reader over one time-stamp text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }

  // 1 to `maxDigits` decimal digits.
  bool number(int maxDigits, int& value) {
    int digits = 0;
    value = 0;
    while (pos_ < text_.size() && digits < maxDigits && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_++] - '0');
      ++digits;
    }
    return digits > 0 && !(pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9');
  }

  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) return ++pos_, true;
    return false;
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // One or more blanks.
  bool blanks() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return pos_ > start;
  }

  // A zone: "Z", "GMT" or "UTC", each optionally followed by an offset, or a bare offset
  // "+HHMM", "+HH:MM" or "+HH". Sets the offset east of UTC in seconds.
  bool zone(long& offset) {
    offset = 0;
    if (literal('Z')) return true;
    const bool named = literal("GMT") || literal("UTC");
    if (named && atEnd()) return true;
    const bool east = literal('+');
    if (!east && !literal('-')) return false;
    int hours = 0, minutes = 0;
    const std::size_t start = pos_;
    if (!number(4, hours)) return false;
    if (pos_ - start == 4) {
      minutes = hours % 100, hours /= 100;
    } else if (pos_ - start <= 2 && literal(':')) {
      if (!number(2, minutes)) return false;
    } else if (pos_ - start > 2) {
      return false;
    }
    if (hours > 18 || minutes > 59) return false;
    offset = (east ? 1 : -1) * (hours * 3600L + minutes * 60L);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  std::tm tm{};
  bool hasZone = false;
  long offset = 0;
};

bool readDate(Scanner& s, std::tm& tm) {  // yyyy-MM-dd
  int year = 0, month = 0, day = 0;
  if (!s.number(4, year) || !s.literal('-') || !s.number(2, month) || !s.literal('-') ||
      !s.number(2, day))
    return false;
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  return true;
}

bool readClock(Scanner& s, std::tm& tm) {  // HH:mm:ss
  return s.number(2, tm.tm_hour) && s.literal(':') && s.number(2, tm.tm_min) && s.literal(':') &&
         s.number(2, tm.tm_sec);
}

bool readDayMonthYear(Scanner& s, std::tm& tm) {  // dd/MM/yyyy
  int year = 0, month = 0, day = 0;
  if (!s.number(2, day) || !s.literal('/') || !s.number(2, month) || !s.literal('/') ||
      !s.number(4, year))
    return false;
  tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
  return true;
}

// The optional " ZZ" tail, then the end of the text.
bool readZoneTail(Scanner& s, Fields& f) {
  if (s.atEnd()) return true;
  if (!s.blanks()) return false;
  f.hasZone = s.zone(f.offset);
  return f.hasZone && s.atEnd();
}

std::optional<Fields> readStoredForm(std::string_view text) {
  Scanner s(text);
  Fields f;
  if (readDate(s, f.tm) && s.blanks() && readClock(s, f.tm) && readZoneTail(s, f)) return f;
  return std::nullopt;
}

std::optional<Fields> readFallbackForm(std::string_view text) {
  Scanner s(text);
  Fields f;
  if (readClock(s, f.tm) && s.blanks() && readDayMonthYear(s, f.tm) && readZoneTail(s, f)) return f;
  return std::nullopt;
}

std::chrono::sys_seconds utcOf(Fields f) {
  return std::chrono::sys_seconds(std::chrono::seconds(timegm(&f.tm) - f.offset));
}

}  // namespace

std::optional<std::chrono::sys_seconds> parseChangeTime(std::string_view text) {
  auto fields = readStoredForm(text);
  if (!fields) fields = readFallbackForm(text);
  if (!fields) return std::nullopt;
  return utcOf(*fields);
}

std::optional<std::string> normaliseJobTimeStamp(std::string_view value) {
  auto fields = readStoredForm(value);
  if (!fields) return std::nullopt;
  // A moment the stored form cannot write comes back as nothing, and is stored as sent.
  if (fields->hasZone) return db::formatTimeStamp(utcOf(*fields));
  fields->tm.tm_isdst = -1;  // let the time zone's rules decide
  fields->tm.tm_wday = -1;   // mktime sets it on success: -1 alone may be a valid result
  const std::time_t local = std::mktime(&fields->tm);
  if (fields->tm.tm_wday < 0) return std::nullopt;
  return db::formatTimeStamp(std::chrono::sys_seconds(std::chrono::seconds(local)));
}

}  // namespace qp::sync
