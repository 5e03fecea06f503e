/*
 * Turns a smart list's criteria into an HTML sentence with one list item per criterion. Each
 * criterion's field and operator are looked up first, and the field's kind then decides the
 * wording; time stamps go through their own function, which works out calendar periods from `now`
 * in the given zone. Criteria that cannot be resolved are left out, and values typed by the user
 * are escaped before they join the markup.
 */
#include "manager/core/criteria_description.h"

#include <array>
#include <cstdio>

#include "manager/core/job_columns.h"
#include "manager/core/smart_list_translator.h"
#include "manager/core/summary_html.h"

namespace qp::manager {
namespace {

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};

// The month must be 1 to 12, as it indexes the table directly.
std::string monthName(const CivilTime& t) {
  return kMonths[static_cast<std::size_t>(t.month - 1)];
}

std::string phraseOf(std::string_view op, FieldKind kind) {
  if (kind == FieldKind::TimeStamp) {
    if (op == ">=") return "is on or after";
    if (op == "<=") return "is on or before";
    if (op == ">") return "is after";
    if (op == "<") return "is before";
    return "is equal to";
  }
  if (op == "contains") return "contains";
  if (op == "!contains") return "does not contain";
  if (op == "begins") return "begins with";
  if (op == "ends") return "ends with";
  return "Is equal to";
}

std::string localDateTime(const TimeZone& zone, Instant instant) {
  // "%H:%M:%S %Y-%m-%d %z"
  std::string stamp = formatLocalStamp(zone, instant);  // "%Y-%m-%d %H:%M:%S %z"
  // Positions 0-9 hold the date, 11-18 the time and 20 onward the offset: "2024-03-05 14:07:09
  // +0100" becomes "14:07:09 2024-03-05 +0100".
  return stamp.substr(11, 8) + " " + stamp.substr(0, 10) + " " + stamp.substr(20);
}

// Gives nothing for an unknown unit or a date that cannot be had from the criterion; the caller
// then drops the item.
std::optional<std::string> timeStampLine(const Criterion& criterion, std::string_view op,
                                         Instant now, const TimeZone& zone) {
  LocalCalendar calendar(zone);
  auto dayText = [&](Instant instant) { return formatLongDay(zone.toLocal(instant)); };
  auto week = [&](Instant within) {
    Instant sunday = calendar.weekStart(within);
    CivilTime saturday = zone.toLocal(sunday);
    // May run past the month's end: Sunday 29 January gives day 35, which fromLocal() has to carry
    // over to 4 February. Noon keeps a clock change of an hour from moving the result to another
    // day.
    saturday.day += 6;
    saturday.hour = 12;
    return " is between '" + dayText(sunday) + "' and '" + dayText(zone.fromLocal(saturday)) + "'";
  };
  auto month = [&](Instant within) {
    CivilTime t = zone.toLocal(within);
    return " is in '" + monthName(t) + ", " + std::to_string(t.year) + "'";
  };
  auto year = [&](Instant within) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", zone.toLocal(within).year);
    return " is in '" + std::string(text) + "'";
  };
  const std::string prefix = "Time date stamp ";
  if (op == "past") {
    // The dereference below relies on findUnit() refusing the empty text that stands in for a
    // missing modifier.
    if (!findUnit(criterion.valueModifier.value_or(""))) return std::nullopt;
    return "Time date stamp is in the past " + escapeHtml(criterion.value.value_or("")) + " " +
           escapeHtml(*criterion.valueModifier);
  }
  if (op == "today") return prefix + " is on '" + dayText(now) + "'";
  if (op == "yesterday") return prefix + " is on '" + dayText(now - 86400) + "'";
  if (op == "thisWeek") return prefix + week(now);
  if (op == "lastWeek") return prefix + week(now - 604800);
  if (op == "thisMonth") return prefix + month(now);
  if (op == "lastMonth") return prefix + month(calendar.addMonths(now, -1));
  if (op == "thisYear") return prefix + year(now);
  if (op == "lastYear") return prefix + year(calendar.addMonths(now, -12));
  // The named periods have returned by now; what is left compares with a date held in the
  // criterion.
  auto date = criterionDate(criterion, zone);
  if (!date) return std::nullopt;
  return prefix + phraseOf(op, FieldKind::TimeStamp) + " " + localDateTime(zone, *date);
}

}  // namespace

std::string formatLongDay(const CivilTime& day) {
  char text[64];
  // The day is padded to two places, so the 5th gives "March  5, 2024" with two spaces.
  std::snprintf(text, sizeof text, "%s %2d, %04d", kMonths[static_cast<std::size_t>(day.month - 1)],
                day.day, day.year);
  return text;
}

std::string describeCriteria(const SmartList& list, Instant now, const TimeZone& zone,
                             SystemLog& log) {
  std::string lines;
  bool first = true;
  for (const Criterion& criterion : list.criteria) {
    if (!criterion.op) {
      log.notice("Invalud search criterion");
      continue;
    }
    // Only what the list's SQL uses is described; the texts come from the tables where they can.
    auto field = findField(criterion.field.value_or(""));
    auto op = field ? findOperator(*field, *criterion.op) : std::nullopt;
    if (!op) continue;
    std::optional<std::string> line;
    std::string value = escapeHtml(criterion.value.value_or(""));
    switch (fieldKind(*field)) {
      case FieldKind::TimeStamp:
        line = timeStampLine(criterion, *op, now, zone);
        break;
      case FieldKind::Numeric:
        // The operator is escaped as well, since "<=" would otherwise enter the markup as a raw
        // "<". The field name comes from findField(), not from the user's text.
        line = std::string(*field) + " " + escapeHtml(*op) + " " + value;
        break;
      case FieldKind::OnOff:
        line = std::string(*field) + (*op == "= 1" ? " is on" : " is off");
        break;
      case FieldKind::Text:
        line = std::string(*field) + " " + phraseOf(*op, FieldKind::Text) + " '" + value + "'";
        break;
    }
    if (!line) continue;
    // The outer string supplies the first <li> and the last </li>, so only the joints are added
    // here. `first` changes only after a line is written, so skipped criteria leave no empty items
    // between others; if none is described, one empty item remains.
    if (!first) lines += "</li><li>";
    lines += *line;
    first = false;
  }
  return "Matches " + escapeHtml(list.type) + " of:<ul><li>" + lines + "</li></ul>";
}

}  // namespace qp::manager
