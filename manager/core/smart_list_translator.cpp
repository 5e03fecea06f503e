/*
 * Builds the WHERE clause for a smart list by turning each criterion into one SQL condition and
 * joining them. SQLWhereFromSmartList reads the clock once and passes that instant to
 * criterionClause, which checks field and operator against the fixed tables and hands time-stamp
 * fields to timeStampClause. A criterion that cannot be translated is dropped, and a list with
 * none left, or with an unknown type, selects all jobs. Of the record's own words only the value
 * text enters the SQL, with its quotes doubled; period lengths and dates are parsed and written
 * anew.
 */
#include "manager/core/smart_list_translator.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "manager/core/job_columns.h"

namespace qp::manager {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  return text;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

std::string quoted(Instant instant) {
  return "'" + formatUtcStamp(instant) + "'";
}

std::optional<Instant> parseLocalDate(std::string_view text, const TimeZone& zone) {
  // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS"
  if (text.size() != 10 && text.size() != 19) return std::nullopt;
  std::string withTime(text);
  // A date alone means the midnight that starts it, in the zone's time.
  if (text.size() == 10) withTime += " 00:00:00";
  // Borrow the stamp reader with a zero offset, then place the wall-clock time in the zone.
  auto asUtc = parseStamp(withTime + " +0000");
  if (!asUtc) return std::nullopt;
  CivilTime local = civilFromUtc(*asUtc);
  return zone.fromLocal(local);
}

}  // namespace

std::string doubleSingleQuotes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result;
}

// Scans for the longest plain decimal at the front and converts just that part: "12.5 pages" gives
// 12.5, "-.5" gives -0.5 and "abc" gives 0.
double leadingDouble(std::string_view text) {
  text = skipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only plain decimal forms count; from_chars would also take "inf", "nan" and hex digits.
  std::size_t end = 0;
  while (end < text.size() && isDigit(text[end])) ++end;
  std::size_t integerDigits = end;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && isDigit(text[end])) ++end;
  }
  // No digit on either side of the point: "" and "." stop here, while ".5" has end = 2 and goes
  // on.
  if (integerDigits == 0 && end <= 1) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    // An exponent counts only with at least one digit, so "3e" and "3e+" read as 3 and "3e2" as
    // 300.
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && isDigit(text[exponent])) {
      end = exponent;
      while (end < text.size() && isDigit(text[end])) ++end;
    }
  }
  double value = 0;
  auto [ptr, error] = std::from_chars(text.data(), text.data() + end, value);
  if (error == std::errc::result_out_of_range)
    value = ptr == text.data() ? 0 : std::numeric_limits<double>::infinity();
  return negative ? -value : value;
}

long long leadingInteger(std::string_view text) {
  text = skipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long value = 0;
  for (char c : text) {
    if (!isDigit(c)) break;
    // Tested before multiplying, because signed overflow is undefined; a number too big for long
    // long sticks at the limit of its sign.
    if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
      return negative ? std::numeric_limits<long long>::min()
                      : std::numeric_limits<long long>::max();
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::optional<Instant> criterionDate(const Criterion& criterion, const TimeZone& zone) {
  if (!criterion.date) return std::nullopt;
  if (const auto* instant = std::get_if<Instant>(&*criterion.date)) return *instant;
  // Both ends are trimmed because parseLocalDate goes by the exact length, and one trailing blank
  // would turn 10 characters into 11.
  std::string_view text = skipBlanks(std::get<std::string>(*criterion.date));
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  // The stored form comes first because it carries its own offset; the zone matters only for texts
  // without one.
  if (auto stamp = parseStamp(text)) return stamp;
  return parseLocalDate(text, zone);
}

FilterClause SmartListTranslator::SQLWhereFromSmartList(const SmartList& list) const {
  std::string_view separator;
  if (list.type == "all")
    separator = " AND ";
  else if (list.type == "any")
    separator = " OR ";
  else {
    log_.notice("Invalid Smart List Type");
    return FilterClause::allJobs();
  }
  // One instant serves all criteria, so a list translated around midnight does not mix two days.
  Instant now = clock_.now();
  std::vector<std::string> clauses;
  for (const Criterion& criterion : list.criteria)
    if (auto clause = criterionClause(criterion, now)) clauses.push_back(std::move(*clause));
  if (clauses.empty()) return FilterClause::allJobs();
  // Some conditions hold two parts joined by AND, without brackets. Under "any" they stay whole,
  // since AND binds tighter than OR in SQL: a OR b AND c means a OR (b AND c).
  return FilterClause("WHERE " + join(clauses, separator));
}

std::optional<std::string> SmartListTranslator::criterionClause(const Criterion& criterion,
                                                                Instant now) const {
  // An absent operator is refused here so that the dereference below is valid; an absent field
  // fails the lookup as empty text.
  if (!criterion.op) {
    log_.notice("Invalud search criterion");
    return std::nullopt;
  }
  // The clause is built from the tables' own constants, never from the record's texts.
  auto field = findField(criterion.field.value_or(""));
  if (!field) {
    log_.notice("Invalid criterion (" + describeForLog(criterion) + "), skipping.");
    return std::nullopt;
  }
  auto op = findOperator(*field, *criterion.op);
  if (!op) {
    log_.notice("Invalid operator " + *criterion.op);
    return std::nullopt;
  }
  std::string f(*field);
  std::string value = doubleSingleQuotes(criterion.value.value_or(""));
  switch (fieldKind(*field)) {
    case FieldKind::Text:
      if (*op == "=") return f + " = '" + value + "'";
      if (*op == "contains") return f + " LIKE '%" + value + "%'";
      if (*op == "!contains") return f + " NOT LIKE '%" + value + "%'";
      if (*op == "ends") return f + " LIKE '%" + value + "'";
      return f + " LIKE '" + value + "%'";  // begins
    case FieldKind::Numeric:
      return f + " " + std::string(*op) + " '" + value + "'";
    case FieldKind::OnOff:
      // The operator already contains its operand, as in "= 1", so the criterion's value is not
      // used.
      return f + " " + std::string(*op);
    case FieldKind::TimeStamp:
      return timeStampClause(criterion, *op, now);
  }
  return std::nullopt;
}

std::optional<std::string> SmartListTranslator::timeStampClause(const Criterion& criterion,
                                                                std::string_view op,
                                                                Instant now) const {
  LocalCalendar calendar(zone_);
  const std::string ts(kJobTimeStamp);
  auto atLeast = [&](Instant bound) { return ts + " >= " + quoted(bound); };
  auto after = [&](Instant bound) { return ts + " > " + quoted(bound); };
  auto between = [&](Instant upper, Instant lower) {  // upper bound excluded
    return ts + " < " + quoted(upper) + " AND " + ts + " >= " + quoted(lower);
  };
  if (op == "today") return after(calendar.dayEnd(now) - 86400);
  // The range ends exactly at the bound where "today" begins: that instant is included here and
  // excluded there, so no job counts in both.
  if (op == "yesterday") {
    Instant dayEnd = calendar.dayEnd(now);
    return ts + " <= " + quoted(dayEnd - 86400) + " AND " + ts + " > " + quoted(dayEnd - 172800);
  }
  if (op == "thisWeek") return atLeast(calendar.weekStart(now));
  // This week's start is excluded and last week's included, so neighbouring periods do not
  // overlap.
  if (op == "lastWeek") return between(calendar.weekStart(now), calendar.weekStart(now, -1));
  if (op == "thisMonth") return atLeast(calendar.monthStart(now));
  if (op == "lastMonth") return between(calendar.monthStart(now), calendar.monthStart(now, -1));
  if (op == "thisYear") return atLeast(calendar.yearStart(now));
  if (op == "lastYear") return between(calendar.yearStart(now), calendar.yearStart(now, -1));
  if (op == "past") {
    auto unit = findUnit(criterion.valueModifier.value_or(""));
    const std::string value = criterion.value.value_or("");
    // Hours and days accept fractions: "1.5" hours goes back 5400 seconds from hourEnd. The sum is
    // done in double so that a huge count reaches clampToWritable instead of overflowing an
    // integer.
    if (unit == "hours")
      return after(clampToWritable(static_cast<double>(calendar.hourEnd(now)) -
                                   leadingDouble(value) * 3600));
    if (unit == "days")
      return after(clampToWritable(static_cast<double>(calendar.dayEnd(now)) -
                                   leadingDouble(value) * 86400));
    if (unit) {
      // 1 - N computed without overflow: N is clamped far beyond any calendar.
      long long n = std::clamp<long long>(leadingInteger(value), -1000000, 1000000);
      // The current week counts as the first, so N = 1 gives offset 0 and N = 3 gives -2; a
      // fraction is cut, "2.9" reading as 2.
      if (unit == "weeks") return atLeast(calendar.weekStart(now, 1 - n));
      if (unit == "months") return atLeast(calendar.monthStart(now, 1 - n));
      return atLeast(calendar.yearStart(now, -n));
    }
    log_.notice("Invalid criterion (" + describeForLog(criterion) + "), skipping.");
    return std::nullopt;
  }
  // A comparison with the criterion's date.
  auto date = criterionDate(criterion, zone_);
  if (!date) {
    log_.notice("Invalid criterion (" + describeForLog(criterion) + "), skipping.");
    return std::nullopt;
  }
  return ts + " " + std::string(op) + " " + quoted(*date);
}

}  // namespace qp::manager
