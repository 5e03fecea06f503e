/*
 * Pins down how loosely typed job values are read: as 32-bit numbers by int32Field, as job-log
 * text by logText and as plain text by textField. The tables share no state, so rows can be added
 * in any order.
 */
#include "agent/core/job_value.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace qp::agent {
namespace {

// An integer that is too wide keeps its low 32 bits, so 4294967296 + 7 gives 7, while a double or
// a text that is too large stops at the int32 maximum. Text counts as far as its leading digits
// go. A value without a number gives 0, as a missing key does, so callers can't tell either from a
// real 0.
TEST(JobValue, JobIdIsReadAsA32BitIntegerFromNumbersAndTexts) {
  const struct {
    JobValue value;
    std::int32_t id;
  } cases[] = {
      {42, 42},
      {std::int64_t{4294967296 + 7}, 7},  // wraps to 32 bits
      {std::int64_t{-1}, -1},
      {12.9, 12},
      {-12.9, -12},
      {1e30, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {true, 1},
      {"  314 pages", 314},
      {"-17", -17},
      {"+5", 5},
      {"99999999999999999999", std::numeric_limits<std::int32_t>::max()},
      {"abc", 0},
      {"", 0},
      {JobValue::Date{}, 0},
      {JobDictionary{{"a", 1}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(int32Field(JobDictionary{{"cups_job_id", c.value}}, "cups_job_id"), c.id)
        << logText(c.value).value_or("(none)");
  }
  EXPECT_EQ(int32Field(JobDictionary{}, "cups_job_id"), 0);
}

// Times are cut down to the whole second before 1970 too: half a second before midnight stays
// 23:59:59, where cutting towards zero would give 1970-01-01 00:00:00. An entry without a text is
// left out of its dictionary's text and doesn't spoil the rest.
TEST(JobValue, LogTextWritesEachKindAsTheJobLogStoresIt) {
  using namespace std::chrono;
  const struct {
    JobValue value;
    std::optional<std::string> text;
  } cases[] = {
      {"A4 'x'", "A4 'x'"},
      {612, "612"},
      {std::int64_t{-3}, "-3"},
      {792.5, "792.5"},
      {612.0, "612"},
      {0.1, "0.1"},
      {true, "1"},
      {false, "0"},
      {JobValue::Date(sys_days{2001y / January / 1} + 30min + 500ms), "2001-01-01 00:30:00 +0000"},
      {JobValue::Date(sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms),
       "1969-12-31 23:59:59 +0000"},
      // Far beyond the years of the system clock's nanoseconds, within those of the stamp.
      {JobValue::Date(sys_days{1500y / June / 1} + 12h), "1500-06-01 12:00:00 +0000"},
      {JobValue::Date(sys_days{2500y / June / 1} - 1us), "2500-05-31 23:59:59 +0000"},
      {JobValue::Date(sys_days{10000y / January / 1}), std::nullopt},
      {JobDictionary{{"a", 1}, {"b", "x"}}, "{a = 1; b = x;}"},
      {JobDictionary{{"a", 1}, {"t", JobValue::Date(sys_days{10000y / January / 1})}}, "{a = 1;}"},
      {JobDictionary{}, "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(logText(c.value), c.text);
}

TEST(JobValue, FieldsOfTheWrongKindCountAsAbsent) {
  JobDictionary d{{"app_name", 5}, {"device_name", "Office"}};
  // The number isn't converted here, although logText would write it as "5".
  EXPECT_EQ(textField(d, "app_name"), std::nullopt);
  EXPECT_EQ(textField(d, "device_name"), "Office");
  EXPECT_EQ(textField(d, "media"), std::nullopt);
}

}  // namespace
}  // namespace qp::agent
