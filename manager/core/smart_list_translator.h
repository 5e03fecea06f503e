// Turns a smart list into the WHERE clause of the job log.
#pragma once

#include <optional>
#include <string>

#include "common/system_log.h"
#include "manager/core/filter_clause.h"
#include "manager/core/local_time.h"
#include "manager/core/smart_list.h"

namespace qp::manager {

class SmartListTranslator {
 public:
  // Time-stamp bounds are those of the moment of translation, on the zone's calendar.
  SmartListTranslator(const Clock& clock, const TimeZone& zone, SystemLog& log)
      : clock_(clock), zone_(zone), log_(log) {}

  FilterClause SQLWhereFromSmartList(const SmartList& list) const;

 private:
  std::optional<std::string> criterionClause(const Criterion& criterion, Instant now) const;
  std::optional<std::string> timeStampClause(const Criterion& criterion, std::string_view op,
                                             Instant now) const;

  const Clock& clock_;
  const TimeZone& zone_;
  SystemLog& log_;
};

// "'" becomes "''": the text can stand between single quotes in SQL.
std::string doubleSingleQuotes(std::string_view text);

// How the criteria read numbers: leading blanks, then as much of a number as there is; a text
// that starts with none reads as 0.
double leadingDouble(std::string_view text);
long long leadingInteger(std::string_view text);

// A criterion's date operand as an instant: a date as it is, a text in the stored form, or
// "YYYY-MM-DD HH:MM:SS" / "YYYY-MM-DD" on the local wall clock.
std::optional<Instant> criterionDate(const Criterion& criterion, const TimeZone& zone);

}  // namespace qp::manager
