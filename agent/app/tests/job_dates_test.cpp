// A job's date as the filter's archive carries it, through the agent into its job log.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "agent/app/controller_filter_jobs.h"
#include "agent/archive/keyed_archive.h"
#include "agent/archive/tests/archive_writer.h"
#include "agent/core/job_log.h"
#include "agent/core/user_database.h"
#include "common/database/connection.h"
#include "testing/temp_folder.h"

namespace qp::agent {
namespace {

using namespace std::chrono;

// The archive's own epoch, 2001-01-01 00:00:00 UTC.
constexpr sys_seconds kArchiveEpoch = sys_days{2001y / January / 1};

std::vector<std::uint8_t> archiveWithDate(double secondsSince2001) {
  archive::testing::ArchiveWriter w;
  const auto job = w.dictionary({{w.text("job_time_stamp"), w.date(secondsSince2001)},
                                 {w.text("document_name"), w.text("report.pdf")}});
  return w.finish(w.dictionary({{w.text("jobDict"), job}}));
}

// The nanoseconds of the system clock hold only the years 1677 to 2262. Every year the job log's
// time stamp can write (0000 to 9999) is logged as sent; a date the reader admits beyond those
// years is left out of the row, never written as another date.
TEST(JobDates, ReachTheJobLogAsSent) {
  const struct {
    sys_time<milliseconds> sent;
    std::optional<std::string> logged;  // nothing: NULL
  } cases[] = {
      {sys_days{1500y / June / 1} + 12h + 250ms, "1500-06-01 12:00:00 +0000"},
      {sys_days{1600y / February / 29} + 6h, "1600-02-29 06:00:00 +0000"},
      {sys_days{2300y / January / 1}, "2300-01-01 00:00:00 +0000"},
      {sys_days{2500y / December / 31} + 23h + 59min + 59s + 999ms, "2500-12-31 23:59:59 +0000"},
      {sys_days{9999y / December / 31} + 23h + 59min + 59s, "9999-12-31 23:59:59 +0000"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31 23:59:59 +0000"},
      {sys_days{10000y / January / 1}, std::nullopt},
      {sys_days{year{-5000} / January / 1}, std::nullopt},
  };
  qp::testing::TempFolder folder("qp-job-dates");
  const auto database = folder / "core.db";
  prepareUserDatabase(database);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged.value_or("(not logged)"));
    const double since2001 = duration<double>(c.sent - kArchiveEpoch).count();
    const archive::DecodeResult decoded = archive::decodeJobArchive(archiveWithDate(since2001));
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const JobDictionary job = toJobDictionary(*decoded.root->at("jobDict").asDictionary());
    ASSERT_TRUE(insertJobLogRow(database, job, "B-1"));

    db::Connection db(database);
    db::Statement row(db,
                      "SELECT job_time_stamp, document_name FROM job ORDER BY id DESC LIMIT 1;");
    ASSERT_EQ(row.step(), db::Statement::Step::Row);
    EXPECT_EQ(row.columnTextOrNull(0), c.logged);
    EXPECT_EQ(row.columnText(1), "report.pdf");  // the rest of the row is written all the same
  }
}

}  // namespace
}  // namespace qp::agent
