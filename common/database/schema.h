// The one schema of every database file: the billing-ID list `ids`, the job log `job` and the
// one-row `ids_timestamp` that three triggers keep at the time of the last change of `ids`.
// There is no schema version and no migration: a table that exists is never altered.
#pragma once

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qp::db {

// Creates, in the order ids, job, ids_timestamp (with its first row and the triggers), each
// table the database lacks. A failed listing is written to standard error as "SQL error: %s\n"
// and every table then counts as missing; failed creations are silent.
void createTablesIfMissing(sqlite3* db);

// A row callback for sqlite3_exec: writes "name = value\n" per column ("NULL" for a null value),
// then an empty line, to standard output. Ignores `context` and returns 0.
int printRowCallback(void* context, int columnCount, char** values, char** names);

// The columns of `job` other than `id`, in table order: the field names of the whole system.
inline constexpr std::array<std::string_view, 17> kJobColumns = {
    "cups_job_id", "page_count",     "copy_count",    "page_size_height", "page_size_width",
    "colour",      "job_time_stamp", "duplex",        "device_uri",       "media",
    "media_type",  "device_name",    "document_name", "login_name",       "host_name",
    "app_name",    "billing_id"};

// The time-stamp form: "%Y-%m-%d %H:%M:%S +0000" in UTC, always 25 characters, so two stamps
// compare in time order as text. Its four-digit year runs from 0000 to 9999: a moment outside
// has no stamp (nothing), rather than the stamp of another moment.
std::optional<std::string> formatTimeStamp(std::chrono::sys_seconds moment);

// The same for a finer moment, counted from its whole second: a moment before 1970 with a
// fraction belongs to the earlier second.
template <typename Duration>
std::optional<std::string> formatTimeStamp(std::chrono::sys_time<Duration> moment) {
  return formatTimeStamp(std::chrono::floor<std::chrono::seconds>(moment));
}

}  // namespace qp::db
