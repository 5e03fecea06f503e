// The summary's plain-words description of a smart list's conditions, for "[querySummary]".
#pragma once

#include <string>

#include "common/system_log.h"
#include "manager/core/local_time.h"
#include "manager/core/smart_list.h"

namespace qp::manager {

// "Matches all of:<ul><li>...</li></ul>", one item per criterion that the list's SQL uses,
// every text from the record escaped; dates on the zone's calendar.
std::string describeCriteria(const SmartList& list, Instant now, const TimeZone& zone,
                             SystemLog& log);

// "%B %e, %Y" in English: "March  5, 2024".
std::string formatLongDay(const CivilTime& day);

}  // namespace qp::manager
