/*
 * Runs the job table's data source against a real SQLite file. Jobs are written through the
 * fixture's own connection while the source is given just the file's path, so a test can change
 * the log behind the source's back. The usual path is to add jobs, choose columns, set a filter or
 * sort, call numberOfRows and then read cells with objectValue, which moves a window of up to 600
 * rows over the result. Counting again is the step that brings in rows written since. The tests
 * compare cells, window bounds and statement texts, or look in the database for what a delete left
 * behind.
 */
#include "manager/core/job_table_data_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "manager/core/smart_list_translator.h"
#include "manager/core/tests/fake_log.h"
#include "manager/core/tests/job_database.h"

namespace qp::manager {
namespace {

using testing::FakeLog;
using testing::FixedClock;
using testing::Job;
using testing::JobDatabase;

// Instants count seconds, so tests can add or subtract plain numbers: 3600 is an hour.
Instant utc(int y, int mo, int d, int h, int mi, int s) {
  return utcFromCivil(CivilTime{y, mo, d, h, mi, s});
}

std::string stampAt(Instant instant) {
  return formatUtcStamp(instant);
}

// Reals come out with six decimals, 595 as 595.000000, so the tests compare those as CellValue
// instead. The empty text of a row past the end stays distinct from <null>.
std::string textOf(const CellValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int32_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<float>(&value)) return std::to_string(*real);
  return "<null>";
}

// Zone UTC+1; now 2024-03-05 14:30:00 local.
class JobTableTest : public ::testing::Test {
 protected:
  // The handler is set after setDB, so reloads does not count anything that opening the database
  // might ask for.
  void SetUp() override {
    ASSERT_TRUE(source.setDB(database.file()));
    source.setReloadHandler([this] { ++reloads; });
  }
  void useColumns(std::vector<std::string> identifiers) {
    ASSERT_TRUE(source.setColumns(identifiers));
  }
  // One transaction around the loop spares SQLite a commit for every row. Without a sort, row n of
  // the table then holds the text id followed by n.
  void addNumbered(int count) {
    database.connection().exec("BEGIN;");
    for (int i = 0; i < count; ++i) database.add(Job{"id" + std::to_string(i)});
    database.connection().exec("COMMIT;");
  }

  JobDatabase database;
  FixedClock clock{utc(2024, 3, 5, 13, 30, 0)};
  FixedOffsetTimeZone zone{3600};
  FakeLog log;
  JobTableDataSource source{clock, zone, log};
  int reloads = 0;
};

TEST_F(JobTableTest, WindowOf600RowsStartsThreeHundredRowsBeforeTheRequest) {
  addNumbered(1500);
  useColumns({"billing_id"});
  EXPECT_EQ(source.numberOfRows(), 1500);
  struct Case {
    int row;
    std::int64_t start, end;
  };
  // The cases build on each other, because a window stays while the requested row lies inside it.
  // Row 1000 loads 700 to 1300, and 1299 keeps that window; 699 is just outside and loads 399 to
  // 999. The end is exclusive and is cut at the row count, so 1400 gives 1100 to 1500 and not
  // 1700, and the start does not go below 0.
  const Case cases[] = {{120, 0, 600},   {1000, 700, 1300},  {1299, 700, 1300},
                        {699, 399, 999}, {1400, 1100, 1500}, {0, 0, 600}};
  for (const Case& c : cases) {
    EXPECT_EQ(textOf(source.objectValue(0, c.row)), "id" + std::to_string(c.row));
    EXPECT_EQ(source.windowStart(), c.start) << c.row;
    EXPECT_EQ(source.windowEnd(), c.end) << c.row;
  }
}

TEST_F(JobTableTest, StatementTextsCarryTheClausesAndTheColumnList) {
  useColumns({"document_name", "page_sub_total", "job_time_stamp"});
  // The blank before the semicolon is where the filter clause goes; the run of blanks before LIMIT
  // below is likewise an empty filter and an empty order.
  EXPECT_EQ(source.countStatement(), "select count(*) from job ;");
  EXPECT_EQ(source.pageStatement("id, document_name", 700, 600),
            "SELECT id, document_name FROM (select *, (page_count * copy_count) as "
            "\"page_sub_total\" from job   LIMIT 700, 600);");

  SmartListTranslator translator(clock, zone, log);
  // The quote in O'Neil is doubled in the statement, so it stays part of the value and does not
  // end the literal.
  source.setTableSearchString(translator.SQLWhereFromSmartList(
      SmartList{"x", "all", {Criterion{"billing_id", "=", "O'Neil"}}}));
  const SortDescriptor sort[] = {{"page_sub_total", false}, {"job_time_stamp", true}};
  source.sortDescriptorsDidChange(sort);
  EXPECT_EQ(source.countStatement(), "select count(*) from job WHERE billing_id = 'O''Neil';");
  EXPECT_EQ(source.pageStatement("id", 0, 600),
            "SELECT id FROM (select *, (page_count * copy_count) as \"page_sub_total\" from job "
            "WHERE billing_id = 'O''Neil' ORDER BY page_sub_total DESC, job_time_stamp ASC, id ASC "
            "LIMIT 0, 600);");
  // Reading backwards turns round every key, the id tie-break included. If id kept its direction,
  // tied rows would come out in another order than the forward statement gives them.
  EXPECT_EQ(
      source.pageStatement("id", 10, 20, /*backwards=*/true),
      "SELECT id FROM (select *, (page_count * copy_count) as \"page_sub_total\" from job "
      "WHERE billing_id = 'O''Neil' ORDER BY page_sub_total ASC, job_time_stamp DESC, id DESC "
      "LIMIT 10, 20);");
  // The total covers the whole test: choosing columns, the new filter and the new sort lead to two
  // reloads between them.
  EXPECT_EQ(reloads, 2);

  // Columns outside the fixed list never reach a statement.
  std::vector<std::string> hostile = {"document_name", "id FROM job; DROP TABLE job; --"};
  // One bad name rejects the whole list, and the three columns chosen earlier stay in force.
  EXPECT_FALSE(source.setColumns(hostile));
  EXPECT_EQ(source.columns().size(), 3u);
}

TEST(OrderClauseTest, UpToThreeKeysFromTheFixedColumns) {
  struct Case {
    std::vector<SortDescriptor> descriptors;
    std::string clause;
  };
  // An ascending id is added as the last key so that the order is total, unless id is already a
  // key, as in the third case. There the fourth descriptor, colour, is dropped by the limit of
  // three. Names that are not columns are skipped, and if no descriptor is given there is no
  // clause at all.
  const Case cases[] = {
      {{}, ""},
      {{{"job_time_stamp", false}}, "ORDER BY job_time_stamp DESC, id ASC"},
      {{{"media", true}, {"page_sub_total", false}, {"id", false}, {"colour", true}},
       "ORDER BY media ASC, page_sub_total DESC, id DESC"},
      {{{"media; DROP TABLE job", true}, {"nothing", false}, {"duplex", false}},
       "ORDER BY duplex DESC, id ASC"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrderClause::decodeSortDescriptors(c.descriptors).text(), c.clause);
}

// Windows in the back half of a sorted result are read from the end; ties in the sort keys must
// not let a row appear twice or go missing.
TEST_F(JobTableTest, EveryRowOnceWhetherWindowsAreReadFromTheStartOrTheEnd) {
  database.connection().exec("BEGIN;");
  for (int i = 0; i < 1500; ++i) {
    Job job{"id" + std::to_string(i)};
    // Pages times copies takes just ten different values (0 to 6, 8, 10 and 12) over 1500 rows, so
    // nearly every place in the list is decided by the id.
    job.pages = i % 7;  // many ties
    job.copies = 1 + i % 2;
    database.add(job);
  }
  database.connection().exec("COMMIT;");
  useColumns({"billing_id"});
  const SortDescriptor byPages[] = {{"page_sub_total", false}};
  source.sortDescriptorsDidChange(byPages);
  ASSERT_EQ(source.numberOfRows(), 1500);

  std::vector<std::string> expected;
  // The reference order is written out by hand and does not come from the source's own statement,
  // so an error in the generated order cannot hide in both.
  db::Statement order(database.connection(),
                      "SELECT billing_id FROM job ORDER BY page_count * copy_count DESC, id;");
  while (order.step() == db::Statement::Step::Row) expected.push_back(order.columnText(0));
  std::vector<std::string> fromTheEnd(1500);
  // Starting at the last row makes the first windows fall in the back half; the second pass below
  // walks upwards and crosses the middle from the other side.
  for (int row = 1499; row >= 0; --row)
    fromTheEnd[static_cast<std::size_t>(row)] = textOf(source.objectValue(0, row));
  EXPECT_EQ(fromTheEnd, expected);
  source.sortDescriptorsDidChange(byPages);
  source.numberOfRows();
  for (int row = 0; row < 1500; ++row)
    ASSERT_EQ(textOf(source.objectValue(0, row)), expected[static_cast<std::size_t>(row)]) << row;
  // Going up, the window is replaced at rows 0, 600, 900 and 1200. The last of these starts at
  // 1200 - 300 = 900 and ends at the row count.
  EXPECT_EQ(source.windowStart(), 900);
  EXPECT_EQ(source.windowEnd(), 1500);
}

// Windows give the rows, ties, NULLs and smart-list clause of the whole sorted statement, read
// from anywhere in the list: by position in the listed order, or by OFFSET near the ends of the
// whole log in the order of the time stamp's index (listed only once a window lies further in).
TEST_F(JobTableTest, WindowsAnywhereListWhatTheSortedStatementLists) {
  ASSERT_TRUE(database.connection().exec(
      "CREATE INDEX job_time_stamp_index ON job (job_time_stamp);"));  // as the console adds it
  database.connection().exec("BEGIN;");
  for (int i = 0; i < 30000; ++i) {
    // Every eleventh job has no billing id and the rest share thirteen values, so both NULLs and
    // long runs of ties turn up in the sorts below.
    Job job{i % 11 == 0 ? std::nullopt : std::optional<std::string>("c" + std::to_string(i % 13))};
    job.pages = i % 5;
    job.copies = 1 + i % 3;
    job.media = i % 7 == 0 ? std::nullopt : std::optional<std::string>(i % 2 ? "A4" : "A3");
    // 7919 and 20000 have no common factor, so the first 20000 jobs get a different second each,
    // in scrambled order, and the last 10000 repeat the stamps of the first 10000. Time stamp
    // order thus differs from id order and has ties.
    job.timeStamp = stampAt(utc(2024, 3, 1, 0, 0, 0) + (i * 7919) % 20000);
    database.add(job);
  }
  database.connection().exec("COMMIT;");
  useColumns({"billing_id", "media", "page_sub_total"});
  SmartListTranslator translator(clock, zone, log);
  const FilterClause notC3 = translator.SQLWhereFromSmartList(SmartList{
      "x", "any", {Criterion{"billing_id", "!contains", "3"}, Criterion{"colour", "= 0"}}});
  struct Case {
    std::vector<SortDescriptor> sort;
    FilterClause filter;
  };
  const Case cases[] = {
      {{{"billing_id", true}}, FilterClause::allJobs()},
      {{{"media", false}, {"billing_id", true}}, FilterClause::allJobs()},
      {{{"page_sub_total", false}, {"job_time_stamp", true}}, notC3},
      {{{"job_time_stamp", false}}, notC3},
      {{}, notC3},
      {{{"job_time_stamp", false}}, FilterClause::allJobs()},
      {{}, FilterClause::allJobs()},
  };
  for (const Case& c : cases) {
    source.setTableSearchString(c.filter);
    source.sortDescriptorsDidChange(c.sort);
    const int count = source.numberOfRows();
    std::vector<std::string> expected;
    // The expected list is one page that covers the whole result, so the windows are held against
    // a single run of the source's own statement.
    db::Statement all(database.connection(),
                      source.pageStatement("billing_id, media, page_sub_total", 0, count));
    // NULL is spelled the way textOf spells it, so the joined strings can be compared directly.
    auto text = [&all](int column) { return all.columnTextOrNull(column).value_or("<null>"); };
    while (all.step() == db::Statement::Step::Row)
      expected.push_back(text(0) + "/" + text(1) + "/" + text(2));
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(count));
    // The ends first (by offset where the index orders the list), then the middle (listed),
    // then both ends again (by position).
    for (int row : {0, count - 1, count / 2, 0, count - 1})
      for (int r = std::max(0, row - 300); r < std::min(count, row + 300); ++r)
        ASSERT_EQ(textOf(source.objectValue(0, r)) + "/" + textOf(source.objectValue(1, r)) + "/" +
                      textOf(source.objectValue(2, r)),
                  expected[static_cast<std::size_t>(r)])
            << r;
  }
}

// Another connection (the agent, the sync server) writes while the table shows the log: the rows
// listed keep their places until the table counts again, which lists the log afresh. (Without
// the time stamp's index SQLite sorts the list, so it is listed when counted.)
TEST_F(JobTableTest, RowsWrittenUnderneathAppearWhenTheTableCountsAgain) {
  // The stamps are a minute apart, so newest first lists job4 down to job0.
  for (int i = 0; i < 5; ++i)
    database.add(Job{"job" + std::to_string(i), stampAt(utc(2024, 3, 1, 10, i, 0))});
  useColumns({"billing_id"});
  const SortDescriptor newestFirst[] = {{"job_time_stamp", false}};
  source.sortDescriptorsDidChange(newestFirst);
  ASSERT_EQ(source.numberOfRows(), 5);
  ASSERT_EQ(textOf(source.objectValue(0, 0)), "job4");

  db::Connection other(database.file());
  // This goes through the fixture's connection and the delete below through a second one; the
  // source takes part in neither write.
  database.add(Job{"newest", stampAt(utc(2024, 3, 2, 10, 0, 0))});
  ASSERT_TRUE(other.exec("DELETE FROM job WHERE billing_id = 'job2';"));
  source.setColumns(std::vector<std::string>{"billing_id"});  // drops the window only
  std::vector<std::string> shown;
  for (int row = 0; row < 5; ++row) shown.push_back(textOf(source.objectValue(0, row)));
  // The deleted job2 leaves an empty cell in its place instead of pulling job1 up, and the newer
  // job is not shown yet. Row numbers the table already holds therefore keep their meaning.
  EXPECT_EQ(shown, (std::vector<std::string>{"job4", "job3", "<null>", "job1", "job0"}));

  // One job came and one went, so the count is 5 as before; an unchanged number does not mean an
  // unchanged list.
  ASSERT_EQ(source.numberOfRows(), 5);
  shown.clear();
  for (int row = 0; row < 5; ++row) shown.push_back(textOf(source.objectValue(0, row)));
  EXPECT_EQ(shown, (std::vector<std::string>{"newest", "job4", "job3", "job1", "job0"}));
}

TEST_F(JobTableTest, CellsConvertByStorageClassAndTimeStampsShowRelativeToToday) {
  auto& db = database.connection();
  db::Statement insert(db,
                       "INSERT INTO job (page_count, copy_count, page_size_width, document_name, "
                       "media, job_time_stamp) VALUES (?1, ?2, ?3, ?4, ?5, ?6);");
  struct Row {
    std::string stamp;
    std::string shown;
  };
  // With the local clock at 14:30 on 5 March, yesterday begins at 4 March 00:00 local, which is 3
  // March 23:00 UTC. That stamp reads Yesterday, and one second earlier shows its date. The stamp
  // of 9 March lies ahead of the clock and still reads Today, and text that is no stamp gives an
  // empty cell.
  const Row rows[] = {
      {stampAt(clock.now() - 3600), "Today\t\t13:30:00"},
      {stampAt(utc(2024, 3, 4, 15, 0, 0)), "Yesterday\t16:00:00"},
      {stampAt(utc(2024, 3, 3, 23, 0, 0)), "Yesterday\t00:00:00"},
      {stampAt(utc(2024, 3, 3, 22, 59, 59)), "2024-03-03\t23:59:59"},
      {stampAt(utc(2023, 3, 5, 9, 0, 0)), "2023-03-05\t10:00:00"},
      {stampAt(utc(2024, 3, 9, 9, 0, 0)), "Today\t\t10:00:00"},
      {"yesterday-ish", "<null>"},
  };
  for (const Row& row : rows) {
    // SQLite refuses new values for a statement that has been stepped and not reset.
    insert.reset();
    insert.bindInt(1, 3).bindInt(2, 2).bindReal(3, 595.0).bindText(4, "d");
    insert.bindNull(5).bindText(6, row.stamp);
    ASSERT_TRUE(insert.run());
  }
  // Ids count from 1 and table rows from 0, so id 2 is row 1 in the checks below.
  db.exec("UPDATE job SET document_name = x'0001' WHERE id = 2;");
  db.exec("UPDATE job SET page_size_width = 8.3 WHERE id = 3;");
  // This is 2 to the power 32 plus 1; the cell holds 32 bits, so row 3 shows 1.
  db.exec("UPDATE job SET page_count = 4294967297 WHERE id = 4;");
  useColumns({"job_time_stamp", "page_sub_total", "page_size_width", "document_name", "media",
              "page_count"});
  ASSERT_EQ(source.numberOfRows(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(textOf(source.objectValue(0, i)), rows[i].shown) << i;
  // The computed column arrives as an integer: 3 pages times 2 copies.
  EXPECT_EQ(source.objectValue(1, 0), CellValue(std::int32_t{6}));
  EXPECT_EQ(source.objectValue(2, 0), CellValue(595.0f));
  EXPECT_EQ(source.objectValue(2, 2), CellValue(8.3f));
  EXPECT_EQ(source.objectValue(3, 0), CellValue(std::string("d")));
  EXPECT_EQ(source.objectValue(3, 1), CellValue(std::string("UnSupported")));
  EXPECT_EQ(source.objectValue(4, 0), CellValue());
  EXPECT_EQ(source.objectValue(5, 3), CellValue(std::int32_t{1}));

  // A row past the end gives an empty text and a log line.
  EXPECT_EQ(source.objectValue(0, 7), CellValue(std::string()));
  // The log has been collecting since the start of the test, so the blob, the unreadable stamp and
  // the oversized number wrote nothing to it.
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(JobTableTest, DeletingActsOnTheJobsShownEvenAfterAnotherWriterInserted) {
  for (int i = 0; i < 12; ++i)
    database.add(Job{"job" + std::to_string(i), stampAt(utc(2024, 3, 1, 10, i, 0))});
  useColumns({"billing_id"});
  const SortDescriptor newestFirst[] = {{"job_time_stamp", false}};
  source.sortDescriptorsDidChange(newestFirst);
  ASSERT_EQ(source.numberOfRows(), 12);
  ASSERT_EQ(textOf(source.objectValue(0, 2)), "job9");  // the table has shown its rows

  // The sync server adds newer jobs: every offset of the sorted result moves.
  database.add(Job{"new1", stampAt(utc(2024, 3, 2, 10, 0, 0))});
  database.add(Job{"new2", stampAt(utc(2024, 3, 2, 11, 0, 0))});

  // Cancel deletes nothing.
  const int selected[] = {2, 5, 9};
  // A refused confirmation returns false, and so does an empty selection even when the answer
  // would be yes.
  EXPECT_FALSE(source.removeSelectedRows(selected, [] { return false; }));
  EXPECT_FALSE(source.removeSelectedRows({}, [] { return true; }));

  // Rows 2, 5 and 9 were shown as job9, job6 and job2, and those must go. Looked up afresh by
  // offset, the two newer jobs would have shifted the same numbers to job11, job8 and job4.
  ASSERT_TRUE(source.removeSelectedRows(selected, [] { return true; }));
  std::vector<std::string> left;
  db::Statement rest(database.connection(), "SELECT billing_id FROM job ORDER BY id;");
  while (rest.step() == db::Statement::Step::Row) left.push_back(rest.columnText(0));
  EXPECT_EQ(left, (std::vector<std::string>{"job0", "job1", "job3", "job4", "job5", "job7", "job8",
                                            "job10", "job11", "new1", "new2"}));
}

TEST_F(JobTableTest, RowsNeverReadAreResolvedByTheirPlaceWhenDeleted) {
  addNumbered(1000);
  useColumns({"billing_id"});
  ASSERT_EQ(textOf(source.objectValue(0, 0)), "id0");  // window 0..599
  // The picks sit on both sides of the window's edge at 600 and at the very end of the list, so
  // some ids are known from the window and others have to be found by position.
  std::vector<int> selected = {1, 598, 599, 600, 601, 998, 999};
  ASSERT_TRUE(source.removeSelectedRows(selected, [] { return true; }));
  EXPECT_EQ(source.numberOfRows(), 993);
  db::Statement gone(database.connection(),
                     "SELECT count(*) FROM job WHERE billing_id IN ('id1', 'id598', 'id599', "
                     "'id600', 'id601', 'id998', 'id999');");
  ASSERT_EQ(gone.step(), db::Statement::Step::Row);
  // The count of 993 shows that seven jobs went; this shows that they were the seven selected.
  EXPECT_EQ(gone.columnInt(0), 0);
}

TEST_F(JobTableTest, AFailedDeleteIsReportedAndRolledBack) {
  addNumbered(5);
  useColumns({"billing_id"});
  ASSERT_EQ(source.numberOfRows(), 5);
  // Another connection holds the write lock longer than the busy time-out.
  db::Connection other(database.file());
  // IMMEDIATE takes the write lock at once, before any change is made, so the source's delete has
  // to wait and then fail.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE TRANSACTION;"));
  const int selected[] = {0, 1};
  EXPECT_FALSE(source.removeSelectedRows(selected, [] { return true; }));
  ASSERT_TRUE(other.exec("COMMIT;"));
  // Still five rows: the failed batch did not take out the first job and leave the second.
  EXPECT_EQ(source.numberOfRows(), 5);

  // The next batch is not stuck behind an open transaction.
  db::Connection blocker(database.file());
  // The uncommitted delete of job 1 is undone by the ROLLBACK below, so both ids exist again for
  // the second attempt and 5 - 2 = 3 rows remain.
  ASSERT_TRUE(blocker.exec("BEGIN IMMEDIATE TRANSACTION; DELETE FROM job WHERE id = 1;"));
  const std::int64_t ids[] = {1, 2};
  EXPECT_FALSE(source.deleteJobs(ids));  // fails on the lock...
  ASSERT_TRUE(blocker.exec("ROLLBACK;"));
  EXPECT_TRUE(source.deleteJobs(ids));  // ...and works once the lock is gone
  EXPECT_EQ(source.numberOfRows(), 3);
}

TEST_F(JobTableTest, AStatementThatFailsGivesNoRowsAndReconnects) {
  addNumbered(3);
  useColumns({"billing_id"});
  source.setTableSearchString(FilterClause::allJobs());
  // Renaming the table from the fixture's connection makes the source's next statement fail while
  // the file itself stays in place.
  database.connection().exec("ALTER TABLE job RENAME TO job_gone;");
  EXPECT_EQ(source.numberOfRows(), 0);
  EXPECT_EQ(source.objectValue(0, 0), CellValue(std::string()));
  database.connection().exec("ALTER TABLE job_gone RENAME TO job;");
  // No new setDB or setColumns is needed: counting again is enough to recover, with the chosen
  // column still in force.
  EXPECT_EQ(source.numberOfRows(), 3);
  EXPECT_EQ(textOf(source.objectValue(0, 0)), "id0");
}

}  // namespace
}  // namespace qp::manager
