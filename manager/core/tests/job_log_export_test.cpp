/*
 * Checks the export of the job log from a real temporary database down to the bytes on disk. The
 * fixture stores four awkward rows, points a JobTableDataSource at the database file and picks the
 * columns; its tests then pass row numbers to writeToFile and compare the file with a literal. The
 * remaining tests do without the fixture and call the number, quoting, time stamp and file name
 * functions directly. A fixed clock and a fixed offset make the fixture's results the same on any
 * machine, while the summer time test changes TZ for the whole process and has to put it back.
 */
#include "manager/core/job_log_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "manager/core/job_table_data_source.h"
#include "manager/core/tests/fake_log.h"
#include "manager/core/tests/file_contents.h"
#include "manager/core/tests/job_database.h"
#include "manager/core/unique_file_name.h"

namespace qp::manager {
namespace {

using testing::contentsOf;
using testing::FakeLog;
using testing::FixedClock;
using testing::JobDatabase;
using testing::TempFolder;

class JobLogExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& db = database.connection();
    // Four jobs whose values exercise every conversion and quoting rule.
    ASSERT_TRUE(db.exec(
        "INSERT INTO job (document_name, billing_id, page_size_width, copy_count, media_type, "
        "job_time_stamp, app_name) VALUES "
        "('Report, final', 'A\"1', 595.0, 2, NULL, '2024-03-05 13:30:00 +0000', 'plain'),"
        "('say \"hi\", ok', 'tab\there', 8.5, 1, 'glossy', '2024-07-01 09:00:00 +0000', x'00ff'),"
        "('line\nbreak', 'cr\rhere', 0.1, 3, 'a' || char(8232) || 'b', 'not a date', ''),"
        "('plain', 'last', 1234567.0, 1, 'x', NULL, 'end');"));
    ASSERT_TRUE(source.setDB(database.file()));
    std::vector<std::string> columns = {"document_name", "billing_id", "page_size_width",
                                        "copy_count",    "media_type", "job_time_stamp",
                                        "app_name"};
    ASSERT_TRUE(source.setColumns(columns));
  }

  // Declared before the source, so the source is destroyed first and the database file is still
  // there while it shuts down.
  JobDatabase database;
  TempFolder out;
  FixedClock clock{0};
  // One hour east of UTC in seconds: a stored 13:30:00 +0000 is exported as 14:30:00 +0100.
  FixedOffsetTimeZone zone{3600};
  FakeLog log;
  JobTableDataSource source{clock, zone, log};
};

// The literal fixes several rules at once: NULL becomes <null>, a blob becomes UnSupported, a
// stamp that cannot be read keeps its stored text, and an empty string stays empty without quotes.
// Line breaks, carriage returns and U+2028 force quotes, a tab does not while the delimiter is a
// comma, and no newline follows the last row.
TEST_F(JobLogExportTest, CsvIsByteExact) {
  auto file = out.path() / "jobs.csv";
  const int rows[] = {0, 1, 2, 3};
  ASSERT_TRUE(source.writeToFile(file, rows));
  EXPECT_EQ(contentsOf(file),
            "document_name,billing_id,page_size_width,copy_count,media_type,job_time_stamp,"
            "app_name\n"
            "\"Report, final\",\"A\"\"1\",595,2,<null>,2024-03-05 14:30:00 +0100,plain\n"
            "\"say \"\"hi\"\", ok\",tab\there,8.5,1,glossy,2024-07-01 10:00:00 +0100,UnSupported\n"
            "\"line\nbreak\",\"cr\rhere\",0.1,3,\"a\u2028b\",not a date,\n"
            "plain,last,1234567,1,x,<null>,end");
}

// A comma still forces quotes although it no longer separates fields, and the tab in the second
// row, bare in the comma export, now needs them too.
TEST_F(JobLogExportTest, TabQuotesCommasAndTabsAlike) {
  source.setExportDelimiter("\t");
  auto file = out.path() / "jobs.txt";
  const int rows[] = {0, 1};
  ASSERT_TRUE(source.writeToFile(file, rows));
  EXPECT_EQ(contentsOf(file),
            "document_name\tbilling_id\tpage_size_width\tcopy_count\tmedia_type\tjob_time_stamp"
            "\tapp_name\n"
            "\"Report, final\"\t\"A\"\"1\"\t595\t2\t<null>\t2024-03-05 14:30:00 +0100\tplain\n"
            "\"say \"\"hi\"\", ok\"\t\"tab\there\"\t8.5\t1\tglossy\t2024-07-01 10:00:00 "
            "+0100\tUnSupported");
}

TEST_F(JobLogExportTest, ScatteredRowsComeOutInOrderAndAFailedExportKeepsTheOldFile) {
  std::vector<std::string> columns = {"billing_id"};
  ASSERT_TRUE(source.setColumns(columns));
  auto file = out.path() / "some.csv";
  // Asked for as 3, 0, 1 but written as 0, 1, 3, so the file follows the table and not the order
  // of selection.
  const int scattered[] = {3, 0, 1};
  ASSERT_TRUE(source.writeToFile(file, scattered));
  EXPECT_EQ(contentsOf(file), "billing_id\n\"A\"\"1\"\ntab\there\nlast");

  // Rows 2 and 3 exist and row 4 does not, so the request fails although part of it could be
  // written.
  const int pastTheEnd[] = {2, 3, 4};
  EXPECT_FALSE(source.writeToFile(file, pastTheEnd));
  EXPECT_EQ(log.lines, std::vector<std::string>{"AHHH!"});
  EXPECT_EQ(contentsOf(file), "billing_id\n\"A\"\"1\"\ntab\there\nlast");
  // A single directory entry shows that the failed export left no partial or temporary file beside
  // the old one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);

  // An empty selection and a target folder that does not exist are both reported as failure.
  EXPECT_FALSE(source.writeToFile(file, {}));
  EXPECT_FALSE(source.writeToFile(out.path() / "missing" / "x.csv", scattered));
}

// Numbers repeat from row to row (paper sizes); each row still gets its own value's text.
TEST_F(JobLogExportTest, RepeatedAndAlternatingNumbersEachKeepTheirText) {
  // 595 comes back after itself, after 842 and after NULL, and 0 follows 8.5, so text remembered
  // from an earlier row would show up here if it were used for the wrong value.
  ASSERT_TRUE(database.connection().exec(
      "DELETE FROM job; INSERT INTO job (page_size_width) VALUES (595.0), (595.0), (8.5), (0.0), "
      "(0.0), (842.0), (595.0), (NULL), (595.0);"));
  std::vector<std::string> columns = {"page_size_width"};
  ASSERT_TRUE(source.setColumns(columns));
  const int rows[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(source.writeToFile(out.path() / "sizes.csv", rows));
  EXPECT_EQ(contentsOf(out.path() / "sizes.csv"),
            "page_size_width\n595\n595\n8.5\n0\n0\n842\n595\n<null>\n595");
}

TEST(ExportFormTest, NumbersAndQuoting) {
  struct RealCase {
    float value;
    std::string text;
  };
  // At most seven significant digits are written, without trailing zeros: 12345678 becomes
  // 1.234568e+07, and 841.89f does not show the extra digits that widening it to double would
  // reveal.
  const RealCase reals[] = {{595.0f, "595"},  {841.89f, "841.89"}, {0.1f, "0.1"},
                            {1e10f, "1e+10"}, {-2.5f, "-2.5"},     {12345678.0f, "1.234568e+07"}};
  for (const RealCase& c : reals) EXPECT_EQ(formatExportReal(c.value), c.text);

  struct TextCase {
    std::string text;
    std::string delimiter;
    std::string written;
  };
  // The bytes C2 85 and E2 80 A9 are the line breaks U+0085 and U+2029 and force quotes; U+00A0
  // and U+202A start with the same bytes but do not. The literals are split before the letter b
  // because a hex escape would otherwise take it as another digit.
  const TextCase texts[] = {
      {"plain", ",", "plain"},
      {"a,b", "\t", "\"a,b\""},
      {"a\tb", ",", "a\tb"},
      {"a\tb", "\t", "\"a\tb\""},
      {"\"", ",", "\"\"\"\""},
      {"a\xC2\x85"
       "b",
       ",",
       "\"a\xC2\x85"
       "b\""},
      {"a\xE2\x80\xA9", ",", "\"a\xE2\x80\xA9\""},
      {"\xC2\xA0\xE2\x80\xAA", ",", "\xC2\xA0\xE2\x80\xAA"},
      {"", ",", ""},
  };
  for (const TextCase& c : texts) {
    std::string out;
    appendExportText(out, c.text, c.delimiter);
    EXPECT_EQ(out, c.written) << c.text;
  }
}

TEST(ExportFormTest, LocalStampsFollowTheZonesOffsetAcrossSummerTime) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
  std::string savedTz = saved ? saved : "";
  // Summer time starts on the last Sunday of March at 02:00 local time, which in 2024 is 31 March
  // at 01:00 UTC. One second therefore takes the local clock from 01:59:59 +0100 to 03:00:00
  // +0200.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  {
    SystemTimeZone zone;
    LocalStampConverter converter(zone);
    EXPECT_EQ(converter.convert("2024-03-31 00:59:59 +0000"), "2024-03-31 01:59:59 +0100");
    EXPECT_EQ(converter.convert("2024-03-31 01:00:00 +0000"), "2024-03-31 03:00:00 +0200");
    // Goes back to before the change after a summer stamp, so an offset remembered from the
    // previous call must not be applied blindly.
    EXPECT_EQ(converter.convert("2024-03-31 00:30:00 +0000"), "2024-03-31 01:30:00 +0100");
    // This instant lies 3600 seconds before the epoch, so negative values have to convert as well.
    EXPECT_EQ(converter.convert("1969-12-31 23:00:00 +0000"), "1970-01-01 00:00:00 +0100");
    // The offset in the stored text counts: 14:30 +0100 is 13:30 UTC, which is 14:30 again in this
    // zone.
    EXPECT_EQ(converter.convert("2024-03-05 14:30:00 +0100"), "2024-03-05 14:30:00 +0100");
    EXPECT_EQ(converter.convert("2024-13-05 14:30:00 +0000"), std::nullopt);
    EXPECT_EQ(converter.convert(""), std::nullopt);
  }
  if (saved)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  // The C library keeps its own reading of TZ, so it must be told again or later tests would run
  // in the zone set above.
  tzset();
}

// Every stored year is read as the date it is; a local wall clock past the stamp's four places
// leaves the stored text as it is, in the export and in the table, rather than write another date.
TEST(ExportFormTest, FarDatesKeepTheirDateOrStayAsStored) {
  FixedOffsetTimeZone east{3600};
  FixedOffsetTimeZone west{-3600};
  // One hour takes 9999-12-31 23:30 into the year 10000 and 0000-01-01 00:30 into the year before
  // 0, neither of which fits four digits; 22:59:59 is the last second that still fits going east.
  const struct {
    const TimeZone& zone;
    std::string_view stored;
    std::optional<std::string> exported;
    std::string shown;
  } cases[] = {
      {east, "1500-06-01 12:00:00 +0000", "1500-06-01 13:00:00 +0100", "1500-06-01\t13:00:00"},
      {east, "1600-02-29 23:30:00 +0000", "1600-03-01 00:30:00 +0100", "1600-03-01\t00:30:00"},
      {west, "2300-01-01 00:00:00 +0000", "2299-12-31 23:00:00 -0100", "2299-12-31\t23:00:00"},
      {east, "2500-06-01 12:00:00 +0000", "2500-06-01 13:00:00 +0100", "2500-06-01\t13:00:00"},
      {east, "9999-12-31 22:59:59 +0000", "9999-12-31 23:59:59 +0100", "9999-12-31\t23:59:59"},
      {east, "9999-12-31 23:30:00 +0000", std::nullopt, "<null>"},
      {west, "0000-01-01 00:30:00 +0000", std::nullopt, "<null>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    LocalStampConverter converter(c.zone);
    EXPECT_EQ(converter.convert(c.stored), c.exported);
    CachedZone cached(c.zone);
    // No day counts as today or yesterday: every date is shown.
    constexpr Instant kNever = std::numeric_limits<Instant>::max();
    const CellValue shown = timeStampDisplay(c.stored, cached, kNever, kNever);
    EXPECT_EQ(std::holds_alternative<std::string>(shown) ? std::get<std::string>(shown) : "<null>",
              c.shown);
  }
}

TEST(UniqueFileNameTest, CountsUpFromOne) {
  TempFolder folder;
  EXPECT_EQ(uniqueFileName(folder.path(), "Untitled", "csv"), folder.path() / "Untitled.csv");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // next name is asked for.
  std::ofstream(folder.path() / "Untitled.csv") << "x";
  EXPECT_EQ(uniqueFileName(folder.path(), "Untitled", "csv"), folder.path() / "Untitled1.csv");
  std::ofstream(folder.path() / "Untitled1.csv") << "x";
  EXPECT_EQ(uniqueFileName(folder.path(), "Untitled", "csv"), folder.path() / "Untitled2.csv");
  // The extension is part of the comparison: two csv files named Untitled do not use up the plain
  // txt name.
  EXPECT_EQ(uniqueFileName(folder.path(), "Untitled", "txt"), folder.path() / "Untitled.txt");
}

}  // namespace
}  // namespace qp::manager
