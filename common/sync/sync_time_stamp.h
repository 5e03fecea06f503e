// Time stamps on the sync wire. The server sends its billing-ID list's change time as stored
// ("2015-03-01 09:00:00 +0000") or, when it has none, a fixed line in another form; the client
// reads both. Uploaded job time stamps are brought to UTC by the server before they are stored.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qp::sync {

// The change time the server reports when it knows none: 16 July 1981, 00:00:00 UTC.
inline constexpr std::string_view kNoChangeTimeLine = "00:00:00 16/07/1981 +0000";

// Reads a change-time line in either form: "yyyy-MM-dd HH:mm:ss ZZ" (the stored form) or
// "HH:mm:ss dd/MM/yyyy ZZ" (the fallback line). A missing zone counts as UTC. Any four-digit year
// is read, most of them beyond the range of the system clock's nanoseconds: compare the result in
// whole seconds.
std::optional<std::chrono::sys_seconds> parseChangeTime(std::string_view text);

// An uploaded `job_time_stamp` value read as "yyyy-MM-dd HH:mm:ss ZZ", leniently (fields out of
// range roll over, as 2015-02-30 becomes 2015-03-02); without a zone it is the local time of the
// process's time zone. Returns the value in the stored UTC form, or nothing when it cannot be read
// or that form cannot write it (a year outside 0000-9999 once in UTC): the server then stores it
// as it came.
std::optional<std::string> normaliseJobTimeStamp(std::string_view value);

}  // namespace qp::sync
