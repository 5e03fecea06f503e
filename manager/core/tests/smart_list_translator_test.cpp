#include "manager/core/smart_list_translator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "manager/core/tests/fake_log.h"

namespace qp::manager {
namespace {

using testing::FakeLog;
using testing::FixedClock;

Instant utc(int y, int mo, int d, int h, int mi, int s) {
  return utcFromCivil(CivilTime{y, mo, d, h, mi, s});
}

Criterion stamp(std::string op, std::string value = {}, std::string unit = {}) {
  Criterion c{"job_time_stamp", std::move(op)};
  if (!value.empty()) c.value = std::move(value);
  if (!unit.empty()) c.valueModifier = std::move(unit);
  return c;
}

Criterion dated(std::string op, std::variant<Instant, std::string> date) {
  Criterion c{"job_time_stamp", std::move(op)};
  c.date = std::move(date);
  return c;
}

std::string clauseOf(const SmartListTranslator& translator, std::vector<Criterion> criteria,
                     std::string type = "all") {
  return translator.SQLWhereFromSmartList(SmartList{"L", std::move(type), std::move(criteria)})
      .text();
}

// Local zone UTC+1, now Tuesday 2024-03-05 14:30:00 local.
class TranslatorTest : public ::testing::Test {
 protected:
  FixedClock clock{utc(2024, 3, 5, 13, 30, 0)};
  FixedOffsetTimeZone zone{3600};
  FakeLog log;
  SmartListTranslator translator{clock, zone, log};
};

TEST_F(TranslatorTest, TimeStampOperatorsUseLocalCalendarBoundsInUtc) {
  struct Case {
    Criterion criterion;
    std::string clause;
  };
  const Case cases[] = {
      {stamp("today"), "job_time_stamp > '2024-03-04 22:59:59 +0000'"},
      {stamp("yesterday"),
       "job_time_stamp <= '2024-03-04 22:59:59 +0000' AND job_time_stamp > '2024-03-03 22:59:59 "
       "+0000'"},
      {stamp("thisWeek"), "job_time_stamp >= '2024-03-02 23:00:00 +0000'"},
      {stamp("lastWeek"),
       "job_time_stamp < '2024-03-02 23:00:00 +0000' AND job_time_stamp >= '2024-02-24 23:00:00 "
       "+0000'"},
      {stamp("thisMonth"), "job_time_stamp >= '2024-02-29 23:00:00 +0000'"},
      {stamp("lastMonth"),
       "job_time_stamp < '2024-02-29 23:00:00 +0000' AND job_time_stamp >= '2024-01-31 23:00:00 "
       "+0000'"},
      {stamp("thisYear"), "job_time_stamp >= '2023-12-31 23:00:00 +0000'"},
      {stamp("lastYear"),
       "job_time_stamp < '2023-12-31 23:00:00 +0000' AND job_time_stamp >= '2022-12-31 23:00:00 "
       "+0000'"},
      // The hour rule: from the end of the current hour.
      {stamp("past", "3", "hours"), "job_time_stamp > '2024-03-05 10:59:59 +0000'"},
      {stamp("past", "1.5", "hours"), "job_time_stamp > '2024-03-05 12:29:59 +0000'"},
      {stamp("past", "0", "hours"), "job_time_stamp > '2024-03-05 13:59:59 +0000'"},
      {stamp("past", "2", "days"), "job_time_stamp > '2024-03-03 22:59:59 +0000'"},
      {stamp("past", "abc", "days"), "job_time_stamp > '2024-03-05 22:59:59 +0000'"},
      // The week rule: N weeks reach back to the start of the week N - 1 before this one.
      {stamp("past", "1", "weeks"), "job_time_stamp >= '2024-03-02 23:00:00 +0000'"},
      {stamp("past", "2", "weeks"), "job_time_stamp >= '2024-02-24 23:00:00 +0000'"},
      {stamp("past", "0", "weeks"), "job_time_stamp >= '2024-03-09 23:00:00 +0000'"},
      {stamp("past", "1", "months"), "job_time_stamp >= '2024-02-29 23:00:00 +0000'"},
      {stamp("past", "0", "months"), "job_time_stamp >= '2024-03-31 23:00:00 +0000'"},
      {stamp("past", "14", "months"), "job_time_stamp >= '2023-01-31 23:00:00 +0000'"},
      {stamp("past", "0", "years"), "job_time_stamp >= '2023-12-31 23:00:00 +0000'"},
      {stamp("past", "1", "years"), "job_time_stamp >= '2022-12-31 23:00:00 +0000'"},
      // Absurd counts stay inside the writable years instead of overflowing.
      {stamp("past", "1e400", "days"), "job_time_stamp > '0000-01-01 00:00:00 +0000'"},
      {stamp("past", "99999999999999999999", "months"),
       "job_time_stamp >= '0000-01-01 00:00:00 +0000'"},
      {dated(">=", utc(2024, 1, 2, 3, 4, 5)), "job_time_stamp >= '2024-01-02 03:04:05 +0000'"},
      {dated("<", std::string("2024-03-01")), "job_time_stamp < '2024-02-29 23:00:00 +0000'"},
      {dated("=", std::string("2024-03-01 08:00:00 +0200")),
       "job_time_stamp = '2024-03-01 06:00:00 +0000'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clauseOf(translator, {c.criterion}), "WHERE " + c.clause)
        << describeForLog(c.criterion);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(TranslatorTest, ValuesAreQuotedAndOperatorsComeFromTheTables) {
  struct Case {
    Criterion criterion;
    std::string clause;
  };
  const Case cases[] = {
      {{"billing_id", "contains", "abc"}, "billing_id LIKE '%abc%'"},
      {{"billing_id", "!contains", "abc"}, "billing_id NOT LIKE '%abc%'"},
      {{"document_name", "begins", "Re"}, "document_name LIKE 'Re%'"},
      {{"document_name", "ends", ".pdf"}, "document_name LIKE '%.pdf'"},
      {{"login_name", "=", "O'Brien"}, "login_name = 'O''Brien'"},
      {{"cups_job_id", "=", "12"}, "cups_job_id = '12'"},
      {{"billing_id", "=", "x' OR '1'='1"}, "billing_id = 'x'' OR ''1''=''1'"},
      {{"billing_id", "contains", "50%_"}, "billing_id LIKE '%50%_%'"},
      {{"page_count", ">=", "10"}, "page_count >= '10'"},
      {{"page_size_width", "<", "O'Brien"}, "page_size_width < 'O''Brien'"},
      {{"copy_count", "=", std::nullopt}, "copy_count = ''"},
      {{"colour", "= 1"}, "colour = 1"},
      {{"duplex", "= 0", "ignored"}, "duplex = 0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clauseOf(translator, {c.criterion}), "WHERE " + c.clause)
        << describeForLog(c.criterion);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(TranslatorTest, BadCriteriaAreSkippedWithALogLineAndTheRestStillCount) {
  struct Case {
    Criterion criterion;
    std::string logLine;
  };
  const Case cases[] = {
      {{"billing_id", std::nullopt, "x"}, "Invalud search criterion"},
      {{"billing_id = billing_id OR 1", "="}, "Invalid criterion"},
      {{std::nullopt, "="}, "Invalid criterion"},
      {{"id", "="}, "Invalid criterion"},
      {{"billing_id", ">="}, "Invalid operator >="},
      {{"page_count", "contains"}, "Invalid operator contains"},
      {{"colour", "= 1 OR 1"}, "Invalid operator = 1 OR 1"},
      {stamp("-seperator"), "Invalid operator -seperator"},
      {stamp("past", "3", "fortnights"), "Invalid criterion"},
      {stamp("past", "3"), "Invalid criterion"},
      {dated(">", std::string("next tuesday")), "Invalid criterion"},
      {stamp("<="), "Invalid criterion"},
  };
  for (const Case& c : cases) {
    log.lines.clear();
    EXPECT_EQ(clauseOf(translator, {c.criterion, {"colour", "= 0"}}), "WHERE colour = 0")
        << describeForLog(c.criterion);
    ASSERT_EQ(log.lines.size(), 1u) << describeForLog(c.criterion);
    EXPECT_EQ(log.lines[0].substr(0, c.logLine.size()), c.logLine);
  }
}

TEST_F(TranslatorTest, ListsJoinTheirClausesByType) {
  EXPECT_EQ(translator.SQLWhereFromSmartList(defaultSmartLists()[0]).text(),
            "WHERE job_time_stamp > '2024-03-04 22:59:59 +0000'");
  EXPECT_EQ(clauseOf(translator, {stamp("today"), {"billing_id", "=", "x"}}, "any"),
            "WHERE job_time_stamp > '2024-03-04 22:59:59 +0000' OR billing_id = 'x'");
  EXPECT_EQ(clauseOf(translator, {{"colour", "= 1"}, {"duplex", "= 0"}}, "all"),
            "WHERE colour = 1 AND duplex = 0");
  EXPECT_EQ(clauseOf(translator, {}), "");
  EXPECT_EQ(clauseOf(translator, {{"nope", "="}}), "");
  EXPECT_TRUE(translator.SQLWhereFromSmartList(newSmartList()).text() ==
              "WHERE billing_id LIKE '%%'");

  log.lines.clear();
  EXPECT_EQ(clauseOf(translator, {{"colour", "= 1"}}, "All"), "");
  EXPECT_EQ(log.lines, std::vector<std::string>{"Invalid Smart List Type"});
}

// The bounds follow the wall clock of a zone with daylight-saving time: midnights and month
// starts move with the offset, while "today" subtracts a plain 86400 s from the day's end.
TEST(TranslatorDaylightSavingTest, BoundsFollowTheZonesRules) {
  const char* saved = std::getenv("TZ");
  std::string savedTz = saved ? saved : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  {
    SystemTimeZone zone;
    FakeLog log;
    // Sunday 2024-03-31 12:00 CEST (+0200); summer time began at 02:00 that night.
    FixedClock clock{utc(2024, 3, 31, 10, 0, 0)};
    SmartListTranslator translator{clock, zone, log};
    EXPECT_EQ(clauseOf(translator, {stamp("today")}),
              "WHERE job_time_stamp > '2024-03-30 21:59:59 +0000'");
    EXPECT_EQ(clauseOf(translator, {stamp("thisWeek")}),
              "WHERE job_time_stamp >= '2024-03-30 23:00:00 +0000'");
    EXPECT_EQ(clauseOf(translator, {stamp("thisMonth")}),
              "WHERE job_time_stamp >= '2024-02-29 23:00:00 +0000'");
    EXPECT_EQ(clauseOf(translator, {stamp("past", "2", "hours")}),
              "WHERE job_time_stamp > '2024-03-31 08:59:59 +0000'");
    // In April the month start is a summer-time midnight.
    clock.set(utc(2024, 4, 10, 10, 0, 0));
    EXPECT_EQ(clauseOf(translator, {stamp("lastMonth")}),
              "WHERE job_time_stamp < '2024-03-31 22:00:00 +0000' AND job_time_stamp >= "
              "'2024-02-29 23:00:00 +0000'");
  }
  if (saved)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(NumberReadingTest, ReadsTheLeadingNumberLikeTheEditorStoresIt) {
  struct Case {
    std::string text;
    double asDouble;
    long long asInteger;
  };
  const Case cases[] = {{"3", 3, 3},    {" 1.5", 1.5, 1},  {"-2x", -2, -2}, {"abc", 0, 0},
                        {"", 0, 0},     {".5", 0.5, 0},    {"1e2", 100, 1}, {"inf", 0, 0},
                        {"0x10", 0, 0}, {"+7 days", 7, 7}, {".", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(leadingDouble(c.text), c.asDouble) << c.text;
    EXPECT_EQ(leadingInteger(c.text), c.asInteger) << c.text;
  }
}

}  // namespace
}  // namespace qp::manager
