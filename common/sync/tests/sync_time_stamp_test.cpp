#include "common/sync/sync_time_stamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qp::sync {
namespace {

using namespace std::chrono;

sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

TEST(SyncTimeStamp, ReadsBothChangeTimeForms) {
  const struct {
    std::string_view text;
    std::optional<sys_seconds> time;
  } cases[] = {
      {"2015-03-01 09:00:00 +0000", utc(2015, 3, 1, 9, 0, 0)},
      {kNoChangeTimeLine, utc(1981, 7, 16, 0, 0, 0)},
      {"2015-03-01 10:00:00 +0100", utc(2015, 3, 1, 9, 0, 0)},
      {"23:59:59 31/12/1999 -0100", utc(2000, 1, 1, 0, 59, 59)},
      {"2015-03-01 09:00:00", utc(2015, 3, 1, 9, 0, 0)},  // no zone: UTC
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2015-03-01", std::nullopt},
      {"2015-03-01 09:00:00 +0000 and more", std::nullopt},
      {"2015-03-01 09:00:00 +25", std::nullopt},
      {"1500-06-01 12:00:00 +0000", sys_days{year{1500} / 6 / 1} + hours{12}},
      {"2300-01-01 00:00:00 +0000", sys_days{year{2300} / 1 / 1}},
      {"9999-12-31 23:59:59 +0000", sys_days{year{9999} / 12 / 31} + seconds{86399}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseChangeTime(c.text), c.time) << c.text;
}

// Uploaded job time stamps: read leniently, written back in UTC; a text without a zone is local
// time. The table runs in a fixed zone one hour east of UTC without summer time.
TEST(SyncTimeStamp, NormalisesUploadedJobTimeStampsToUtc) {
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  setenv("TZ", "CET-1", 1);
  tzset();
  const struct {
    std::string_view value;
    std::optional<std::string> stored;
  } cases[] = {
      {"2015-03-01 10:00:00 +0100", "2015-03-01 09:00:00 +0000"},
      {"2015-03-01 09:00:00 +0000", "2015-03-01 09:00:00 +0000"},
      {"2015-03-01 03:30:00 -05:30", "2015-03-01 09:00:00 +0000"},
      {"2015-03-01 09:00:00 Z", "2015-03-01 09:00:00 +0000"},
      {"2015-03-01 10:00:00 GMT+01:00", "2015-03-01 09:00:00 +0000"},
      {"2015-03-01 10:00:00", "2015-03-01 09:00:00 +0000"},        // local time
      {"2015-3-1 9:0:0 +0000", "2015-03-01 09:00:00 +0000"},       // short fields
      {"2015-02-30 09:00:00 +0000", "2015-03-02 09:00:00 +0000"},  // rolls over
      {"2015-03-01  09:00:00  +0000", "2015-03-01 09:00:00 +0000"},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"2015-03-01", std::nullopt},
      {"2015-03-01 09:00:00 +0100 x", std::nullopt},
      {"20150-03-01 09:00:00 +0000", std::nullopt},
      {"00:00:00 16/07/1981 +0000", std::nullopt},  // only the client reads this form
      // Every year the stored form can write is kept, far beyond the nanosecond clock's range;
      // one it cannot write is stored as sent.
      {"1500-06-01 12:00:00 +0100", "1500-06-01 11:00:00 +0000"},
      {"1600-02-29 00:30:00 +0100", "1600-02-28 23:30:00 +0000"},
      {"2300-01-01 00:00:00 +0000", "2300-01-01 00:00:00 +0000"},
      {"2500-06-01 13:00:00", "2500-06-01 12:00:00 +0000"},  // local time
      {"9999-12-31 23:59:59 +0000", "9999-12-31 23:59:59 +0000"},
      {"9999-12-31 23:30:00 -0100", std::nullopt},           // 10000-01-01 in UTC
      {"0000-01-01 00:30:00 +0100", std::nullopt},           // the year before 0000 in UTC
      {"9999-99-99 00:00:00 +0000", std::nullopt},           // rolls over into 10008
      {"1970-01-01 00:59:59", "1969-12-31 23:59:59 +0000"},  // mktime's -1, a real moment
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseJobTimeStamp(c.value), c.stored) << c.value;
  if (saved) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace qp::sync
