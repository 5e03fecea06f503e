/*
 * Tests the export of the job log with progress reports, called directly and on a thread of its
 * own. The fixture fills a database, opens the table's data source on it with columns and a sort
 * order, and selects every row; the source then supplies the request that each export carries out.
 * The file the table itself writes is the measure for the exported one. In the threaded test,
 * promises hand over the results and fix the order of steps between the two threads.
 */
#include "manager/core/background_export.h"

#include <gtest/gtest.h>

#include <future>

#include "manager/core/job_table_data_source.h"
#include "manager/core/tests/fake_log.h"
#include "manager/core/tests/file_contents.h"
#include "manager/core/tests/job_database.h"

namespace qp::manager {
namespace {

using testing::contentsOf;
using testing::FakeLog;
using testing::FixedClock;
using testing::Job;
using testing::JobDatabase;
using testing::TempFolder;

// A log long enough for several progress reports, with text that needs quoting.
class ExportProgressTest : public ::testing::Test {
 protected:
  // The 100 rows past the third step make the final report differ from the one at that step.
  static constexpr int kJobs = 3 * kExportProgressRows + 100;

  void SetUp() override {
    // One transaction for all rows: SQLite would otherwise commit each insert by itself, which is
    // far slower.
    database.connection().exec("BEGIN;");
    for (int i = 0; i < kJobs; ++i) {
      // The comma here and the quotes in the document name force quoting in the CSV. Page counts
      // run from 0 to 8 and repeat, so the sort by pages leaves many ties that both writers have
      // to order alike.
      Job job{"client, " + std::to_string(i % 40)};
      job.document = "Doc \"" + std::to_string(i) + "\".pdf";
      job.pages = i % 9;
      database.add(job);
    }
    database.connection().exec("COMMIT;");
    ASSERT_TRUE(source.setDB(database.file()));
    std::vector<std::string> columns = {"job_time_stamp", "billing_id", "document_name",
                                        "page_sub_total", "media_type"};
    ASSERT_TRUE(source.setColumns(columns));
    const SortDescriptor byPages[] = {{"page_sub_total", false}};
    source.sortDescriptorsDidChange(byPages);
    ASSERT_EQ(source.numberOfRows(), kJobs);
    for (int row = 0; row < kJobs; ++row) all.push_back(row);
  }

  std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      files.push_back(entry.path().filename());
    return files;
  }

  JobDatabase database;
  TempFolder out;
  FixedClock clock{0};
  FixedOffsetTimeZone zone{3600};
  FakeLog log;
  // Members are initialized in the order of their declaration, so the clock, zone and log have to
  // stand before the source built from them.
  JobTableDataSource source{clock, zone, log};
  std::vector<int> all;
};

TEST_F(ExportProgressTest, ProgressCountsUpToTheTotalAndTheFileIsTheOneTheTableWrites) {
  ASSERT_TRUE(source.writeToFile(out.path() / "table.csv", all));
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  ConsoleConnection db(std::chrono::milliseconds(25), std::chrono::milliseconds(50));
  ASSERT_TRUE(db.open(database.file()));
  EXPECT_EQ(writeJobLog(db, source.exportRequest(all), zone, log, out.path() / "progress.csv",
                        [&](std::int64_t written, std::int64_t total) {
                          reports.emplace_back(written, total);
                          return true;
                        }),
            ExportResult::Written);
  EXPECT_EQ(contentsOf(out.path() / "progress.csv"), contentsOf(out.path() / "table.csv"));
  // One report before any row, one after each full step and one at the end.
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
      {0, kJobs},
      {kExportProgressRows, kJobs},
      {2 * kExportProgressRows, kJobs},
      {3 * kExportProgressRows, kJobs},
      {kJobs, kJobs}};
  EXPECT_EQ(reports, expected);
}

// A cancel at any report, the last one included, leaves neither the file nor a temporary one, and
// a file that stood at the target before is kept.
TEST_F(ExportProgressTest, ACancelledExportLeavesNoFileAndKeepsTheOldOne) {
  ConsoleConnection db(std::chrono::milliseconds(25), std::chrono::milliseconds(50));
  ASSERT_TRUE(db.open(database.file()));
  const auto request = source.exportRequest(all);
  // The callback agrees to the first `stopAt` reports and refuses the next: 0 stops at the opening
  // report, 1 at the first full step and 4 at the fifth and last, when all rows are written.
  for (int stopAt : {0, 1, 4}) {
    TempFolder folder;
    int reports = 0;
    EXPECT_EQ(writeJobLog(db, request, zone, log, folder.path() / "jobs.csv",
                          [&](std::int64_t, std::int64_t) { return reports++ < stopAt; }),
              ExportResult::Cancelled)
        << stopAt;
    EXPECT_TRUE(filesIn(folder.path()).empty()) << stopAt;
  }
  std::ofstream(out.path() / "old.csv") << "old";
  // Goes on at the opening report and refuses the next, so the cancel comes after rows have been
  // written.
  EXPECT_EQ(writeJobLog(db, request, zone, log, out.path() / "old.csv",
                        [](std::int64_t written, std::int64_t) { return written == 0; }),
            ExportResult::Cancelled);
  EXPECT_EQ(contentsOf(out.path() / "old.csv"), "old");
  EXPECT_EQ(filesIn(out.path()), std::vector<std::filesystem::path>{"old.csv"});
}

TEST_F(ExportProgressTest, OnItsOwnThreadTheExportReportsItsEndAndStopsWhenCancelled) {
  auto file = out.path() / "jobs.csv";
  {
    std::promise<ExportResult> end;
    std::int64_t last = -1;
    BackgroundExport running(
        source.exportRequest(all), zone, log, file,
        [&](std::int64_t written, std::int64_t) {
          last = written;
          return true;
        },
        [&](ExportResult result) { end.set_value(result); });
    // Waiting for the end also makes `last` readable here without a race: the export thread set it
    // before it fulfilled the promise.
    EXPECT_EQ(end.get_future().get(), ExportResult::Written);
    EXPECT_EQ(last, kJobs);
  }
  ASSERT_TRUE(source.writeToFile(out.path() / "table.csv", all));
  EXPECT_EQ(contentsOf(file), contentsOf(out.path() / "table.csv"));

  // Removes the first run's file, so that the check for its absence below speaks of the cancelled
  // run.
  std::filesystem::remove(file);
  std::promise<ExportResult> end;
  std::promise<void> started;
  std::promise<void> cancelled;
  auto cancelledDone = cancelled.get_future();
  {
    BackgroundExport running(
        source.exportRequest(all), zone, log, file,
        [&, once = false](std::int64_t, std::int64_t) mutable {
          // A promise can be fulfilled only once; a second set_value() would throw, hence the flag
          // across reports.
          if (!once) {  // hold the thread until the cancel has been asked for
            once = true;
            started.set_value();
            cancelledDone.wait();
          }
          return true;
        },
        [&](ExportResult result) { end.set_value(result); });
    // The order matters: wait for the first report, cancel, then release the thread. Without the
    // hold the export could finish before the cancel and end as written. The callback returns true
    // throughout, so the cancelled result can come only from cancel().
    started.get_future().wait();
    running.cancel();
    cancelled.set_value();
    // Awaited while `running` still exists, so the result does not depend on its destruction.
    EXPECT_EQ(end.get_future().get(), ExportResult::Cancelled);
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // A database that cannot be opened ends the export as failed.
  std::promise<ExportResult> failed;
  auto request = source.exportRequest(all);
  // SQLite creates no missing folders, so opening this path fails. The export also gets an empty
  // progress callback here.
  request.database = out.path() / "missing/core.db";
  BackgroundExport broken(request, zone, log, file, {},
                          [&](ExportResult result) { failed.set_value(result); });
  EXPECT_EQ(failed.get_future().get(), ExportResult::Failed);
}

}  // namespace
}  // namespace qp::manager
