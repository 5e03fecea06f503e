/*
 * Checks the schema creation and the time stamps against real database files. The fixture gives
 * each test an empty folder, and its helpers read back the catalog and single values, so that a
 * test can compare a database before and after createTablesIfMissing. Recognisable contents such
 * as 'old' or a table of odd shape stand in the files beforehand, so an unwanted write shows up as
 * a difference. The last tests need no database and check the row printer and the formatter at the
 * edges of its range.
 */
#include "common/database/schema.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/database/connection.h"

namespace {

using qp::db::Connection;
using qp::db::Statement;
using namespace std::chrono_literals;

// Gives each test a folder named after the process and the test, so parallel runs do not share
// files. SetUp clears leftovers of an earlier run that had the same process id; file_ is just a
// path until a test opens it.
class SchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qp_schema_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    file_ = folder_ / "core.db";
  }
  // Removing the whole folder also takes the journals and the extra databases that a test puts
  // beside file_.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // name -> sql of every table and trigger.
  static std::map<std::string, std::string> catalog(Connection& db) {
    std::map<std::string, std::string> items;
    // Indexes are left out, so the automatic one behind UNIQUE does not appear. The
    // sqlite_sequence table that SQLite adds for AUTOINCREMENT does, and callers that count tables
    // must skip it.
    Statement list(db, "SELECT name, sql FROM sqlite_master WHERE type IN ('table','trigger');");
    while (list.step() == Statement::Step::Row) items[list.columnText(0)] = list.columnText(1);
    return items;
  }

  // Reads the first column of the first row as text, so counts are compared with strings such as
  // "1". A query without a row fails the test but does not stop it.
  static std::string scalar(Connection& db, const char* sql) {
    Statement query(db, sql);
    EXPECT_EQ(query.step(), Statement::Step::Row) << sql;
    return query.columnText(0);
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// "YYYY-MM-DD hh:mm:ss +0000", digits where the pattern has 9.
bool isStampForm(const std::string& text) {
  constexpr std::string_view pattern = "9999-99-99 99:99:99 +0000";
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // Checks the form and not the calendar: a 9 in the pattern accepts any digit, so month 13
    // would pass, while dashes, colons, blanks and the zone must match exactly.
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST_F(SchemaTest, NewFileReceivesTheThreeTablesTheTriggersAndOneStampRow) {
  Connection db(file_);
  ASSERT_TRUE(db.isOpen());
  testing::internal::CaptureStderr();
  qp::db::createTablesIfMissing(db.handle());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  auto items = catalog(db);
  // SQLite stores the statement's text as written but without the final semicolon, so these
  // comparisons cover spelling and blanks too, such as the double blank before host_name. A
  // missing table yields an empty string and a failed comparison.
  EXPECT_EQ(items["ids"],
            "CREATE TABLE ids (id INTEGER PRIMARY KEY AUTOINCREMENT, txt TEXT UNIQUE)");
  EXPECT_EQ(items["job"],
            "CREATE TABLE job (id INTEGER PRIMARY KEY AUTOINCREMENT, cups_job_id int, page_count "
            "int, copy_count int, page_size_height float, page_size_width float, colour int, "
            "job_time_stamp TEXT, duplex int DEFAULT 0, device_uri TEXT, media TEXT, media_type "
            "TEXT, device_name TEXT, document_name TEXT, login_name TEXT,  host_name TEXT, "
            "app_name TEXT, billing_id TEXT )");
  EXPECT_EQ(items["ids_timestamp"],
            "CREATE TABLE ids_timestamp (ids_changed_time_stamp TIMESTAMP)");
  for (const char* trigger : {"update_ids", "insert_ids", "delete_ids"}) {
    EXPECT_TRUE(items.contains(trigger)) << trigger;
  }
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM ids;"), "0");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM ids_timestamp;"), "1");
  std::string stamp = scalar(db, "SELECT ids_changed_time_stamp FROM ids_timestamp;");
  EXPECT_TRUE(isStampForm(stamp)) << stamp;
  auto now = std::chrono::system_clock::now();
  // Stamps are compared as text, which works because their form has a fixed width. The five
  // seconds either way allow for the time between SQLite's clock reading and this one.
  EXPECT_GE(stamp, qp::db::formatTimeStamp(now - 5s));
  EXPECT_LE(stamp, qp::db::formatTimeStamp(now + 5s));

  // The job columns in table order are the system's field names.
  Statement columns(db, "SELECT * FROM job;");
  ASSERT_EQ(columns.columnCount(), 18);
  // Column 0 is `id`, which kJobColumns leaves out, hence the shift by one and 18 columns against
  // 17 names. The statement is never stepped: the names are known once it is prepared.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(columns.columnName(i + 1), qp::db::kJobColumns[i]);
}

TEST_F(SchemaTest, OnlyMissingTablesAreCreatedAndExistingOnesKeepTheirShapeAndRows) {
  // Existing tables carry an odd shape so that any rewrite of them would show.
  struct Case {
    const char* existing;
    std::vector<std::string> created;
  };
  // The cases lack the stamp table, then `ids` as well, then `ids` and `job`. In the last one no
  // trigger is expected, because the triggers belong to the script that creates ids_timestamp, and
  // that script is skipped when the table exists.
  const Case cases[] = {
      {"CREATE TABLE ids (id INTEGER PRIMARY KEY, txt TEXT, note TEXT);"
       "INSERT INTO ids VALUES (7, 'kept', 'n');"
       "CREATE TABLE job (id INTEGER PRIMARY KEY, billing_id TEXT);"
       "INSERT INTO job VALUES (3, 'kept');",
       {"ids_timestamp", "update_ids", "insert_ids", "delete_ids"}},
      {"CREATE TABLE job (id INTEGER PRIMARY KEY, billing_id TEXT);"
       "INSERT INTO job VALUES (3, 'kept');",
       {"ids", "ids_timestamp", "update_ids", "insert_ids", "delete_ids"}},
      {"CREATE TABLE ids_timestamp (ids_changed_time_stamp TIMESTAMP);"
       "INSERT INTO ids_timestamp VALUES ('1999-01-01 00:00:00 +0000');",
       {"ids", "job"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing);
    // Each case gets its own file, partial0.db, partial1.db and so on, so no tables carry over
    // from the case before.
    std::filesystem::path file = folder_ / ("partial" + std::to_string(n++) + ".db");
    Connection db(file);
    ASSERT_TRUE(db.exec(c.existing));
    auto before = catalog(db);
    std::string rowsBefore =
        before.contains("job") ? scalar(db, "SELECT billing_id FROM job;") : "";

    qp::db::createTablesIfMissing(db.handle());

    auto after = catalog(db);
    for (const auto& [name, sql] : before) EXPECT_EQ(after[name], sql) << name;
    std::vector<std::string> created;
    for (const auto& [name, sql] : after) {
      // SQLite creates sqlite_sequence by itself along with the first AUTOINCREMENT table, so it
      // is not counted as one of ours.
      if (!before.contains(name) && name != "sqlite_sequence") created.push_back(name);
    }
    std::vector<std::string> expected = c.created;
    // The names collected from the map come out sorted, so the expected list has to be sorted too
    // before the two can be compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(created, expected);
    if (before.contains("job")) {
      EXPECT_EQ(scalar(db, "SELECT billing_id FROM job;"), rowsBefore);
    }
    if (before.contains("ids")) {
      EXPECT_EQ(scalar(db, "SELECT txt FROM ids;"), "kept");
    }
    if (before.contains("ids_timestamp")) {
      // group_concat joins the values of all rows, so a second row would show as an extra value
      // after a comma, where a plain SELECT read through scalar would return just one.
      EXPECT_EQ(scalar(db, "SELECT group_concat(ids_changed_time_stamp) FROM ids_timestamp;"),
                "1999-01-01 00:00:00 +0000");
    } else {
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM ids_timestamp;"), "1");
    }
  }
}

TEST_F(SchemaTest, CompleteFileIsLeftUnchangedAndSilent) {
  Connection db(file_);
  qp::db::createTablesIfMissing(db.handle());
  // 'old' is a value the triggers cannot write. If the second call changed the stamp or added a
  // row, the joined text checked below would differ.
  ASSERT_TRUE(
      db.exec("UPDATE ids_timestamp SET ids_changed_time_stamp = 'old';"
              "INSERT INTO job (billing_id) VALUES ('a');"));
  auto before = catalog(db);

  testing::internal::CaptureStderr();
  qp::db::createTablesIfMissing(db.handle());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(catalog(db), before);
  EXPECT_EQ(scalar(db, "SELECT group_concat(ids_changed_time_stamp) FROM ids_timestamp;"), "old");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM job;"), "1");
}

TEST_F(SchemaTest, FailedListingIsReportedAndNothingElseHappens) {
  { std::ofstream(file_) << std::string(4096, 'x'); }  // not a database
  // The inner block above has closed the stream by now, so the bytes are written out before SQLite
  // reads them.
  Connection db(file_);
  ASSERT_TRUE(db.isOpen());  // SQLite reads the header only when first asked
  testing::internal::CaptureStderr();
  qp::db::createTablesIfMissing(db.handle());
  // The creation scripts are still tried after the failed listing, and they fail as well. The
  // exact match proves that their errors add nothing to the output.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SQL error: file is not a database\n");
}

TEST_F(SchemaTest, TriggersMoveTheStampForBillingIdChangesOnly) {
  Connection db(file_);
  qp::db::createTablesIfMissing(db.handle());
  ASSERT_TRUE(db.exec("INSERT INTO ids (txt) VALUES ('a'), ('b');"));
  // The cases run in order on one database and build on each other: 'a' and 'b' must still exist
  // for the update and the delete, and the job row inserted here is what the later job statements
  // act on.
  const struct {
    const char* sql;
    bool moves;
  } cases[] = {
      {"INSERT INTO ids (txt) VALUES ('c');", true},
      {"INSERT INTO ids (txt) VALUES ('');", true},  // the empty ID is a valid row
      {"UPDATE ids SET txt = 'B' WHERE txt = 'b';", true},
      {"DELETE FROM ids WHERE txt = 'a';", true},
      {"UPDATE ids SET id = id + 100;", false},  // not an update of txt
      {"INSERT INTO job (billing_id) VALUES ('c');", false},
      {"UPDATE job SET billing_id = 'x';", false},
      {"DELETE FROM job;", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Set back before each case, so a trigger is noticed even when two cases run within the same
    // second and would write equal stamps.
    ASSERT_TRUE(db.exec("UPDATE ids_timestamp SET ids_changed_time_stamp = 'old';"));
    ASSERT_TRUE(db.exec(c.sql));
    std::string stamp = scalar(db, "SELECT ids_changed_time_stamp FROM ids_timestamp;");
    if (c.moves) {
      EXPECT_TRUE(isStampForm(stamp)) << stamp;
    } else {
      EXPECT_EQ(stamp, "old");
    }
    // The triggers update the one row and never insert, so the count stays at one whatever the
    // case did.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM ids_timestamp;"), "1");
  }
}

TEST(PrintRowCallback, WritesNameEqualsValueWithNullAndAnEmptyLine) {
  const char* names[] = {"txt", "note"};
  const char* values[] = {"a b", nullptr};
  testing::internal::CaptureStdout();
  // The context is a pointer that cannot be read, so the call would crash if the callback used it.
  // The casts only fit sqlite3_exec's signature, which has no const; the callback does not write
  // to the arrays.
  int rc = qp::db::printRowCallback(reinterpret_cast<void*>(0x1), 2, const_cast<char**>(values),
                                    const_cast<char**>(names));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "txt = a b\nnote = NULL\n\n");
  EXPECT_EQ(rc, 0);
}

TEST(TimeStamp, FixedWidthUtcFormThatSortsInTimeOrder) {
  using std::chrono::sys_days;
  using namespace std::chrono;
  // The 999 ms case shows that fractions are cut and not rounded: 09:08:07.999 stays at second 07.
  // The 2038 case lies one second past the range of a signed 32-bit count of seconds.
  const struct {
    system_clock::time_point moment;
    const char* text;
  } cases[] = {
      {sys_days{1970y / January / 1}, "1970-01-01 00:00:00 +0000"},
      {sys_days{2009y / March / 5} + 9h + 8min + 7s + 999ms, "2009-03-05 09:08:07 +0000"},
      {sys_days{2038y / January / 19} + 3h + 14min + 8s, "2038-01-19 03:14:08 +0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(qp::db::formatTimeStamp(c.moment), c.text);

  // One second more carries through each field, from 2026-12-31 23:59:59 to 2027-01-01 00:00:00,
  // so the text order is tested where all of them change at once.
  auto base = sys_days{2026y / December / 31} + 23h + 59min + 59s;
  std::string earlier = qp::db::formatTimeStamp(base).value_or("");
  std::string later = qp::db::formatTimeStamp(base + 1s).value_or("");
  EXPECT_EQ(later, "2027-01-01 00:00:00 +0000");
  EXPECT_LT(earlier, later);
  EXPECT_EQ(later.size(), 25u);
}

// The nanoseconds of the system clock hold only 1677 to 2262; the stamp holds every year with four
// places, and none other.
TEST(TimeStamp, EveryFourDigitYearIsWrittenAsItIsAndNoOther) {
  using namespace std::chrono;
  // Covers both ends of the range and one second beyond each. February 29 of 1600 exists because
  // the year is divisible by 400, and year 999 checks the leading zero without which text order
  // would break.
  const struct {
    sys_seconds moment;
    std::optional<std::string> text;
  } cases[] = {
      {sys_days{1500y / June / 1} + 12h + 30min + 15s, "1500-06-01 12:30:15 +0000"},
      {sys_days{1600y / February / 29} + 23h, "1600-02-29 23:00:00 +0000"},
      {sys_days{2300y / January / 1}, "2300-01-01 00:00:00 +0000"},
      {sys_days{2500y / December / 31} + 1s, "2500-12-31 00:00:01 +0000"},
      {sys_days{9999y / December / 31} + 23h + 59min + 59s, "9999-12-31 23:59:59 +0000"},
      {sys_days{0y / January / 1}, "0000-01-01 00:00:00 +0000"},
      {sys_days{999y / March / 5}, "0999-03-05 00:00:00 +0000"},
      {sys_days{10000y / January / 1}, std::nullopt},
      {sys_days{0y / January / 1} - 1s, std::nullopt},
      {sys_seconds::max(), std::nullopt},
      {sys_seconds::min(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qp::db::formatTimeStamp(c.moment), c.text) << c.text.value_or("(none)");
    if (c.text) {
      EXPECT_EQ(c.text->size(), 25u);
    }
  }
  // Compares the years 1500 and 2300, so the text order is also shown to hold outside the range of
  // the nanosecond clock.
  EXPECT_LT(*qp::db::formatTimeStamp(cases[0].moment), *qp::db::formatTimeStamp(cases[2].moment));
}

}  // namespace
