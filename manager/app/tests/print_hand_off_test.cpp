// The hand-off of a whole PDF to the print system, against the private cupsd of
// scripts/test-services.sh: a queue whose device is /dev/null keeps each finished job's
// attributes.
#include "manager/app/ui/print_hand_off.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPrinter>
#include <QProcess>
#include <QTest>

#include "manager/app/tests/pdf_files.h"
#include "testing/services.h"
#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

// Runs the program named first with the rest as its arguments, and returns its exit code. It gives
// -1 if the program cannot start or takes longer than 30 seconds. The list must not be empty.
int run(const QStringList& command) {
  QProcess process;
  process.start(command.first(), command.mid(1));
  return process.waitForFinished(30000) ? process.exitCode() : -1;
}

// A field stays 0 when the print system's answer lacks that attribute.
struct QueuedJob {
  int state = 0;
  int copies = 0;
};

// The job of `queue` titled `title` as the print system keeps it: its state and copies.
std::optional<QueuedJob> jobTitled(const std::string& queue, const std::string& title) {
  cups_job_t* jobs = nullptr;
  // The 0 asks for the jobs of all users. Finished jobs must be included, since a job sent to
  // /dev/null may be done before the first look.
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
  std::optional<int> id;
  // If several jobs share the title, the last one listed wins.
  for (int i = 0; i < count; ++i) {
    if (title == jobs[i].title) id = jobs[i].id;
  }
  // The titles belong to this array, so only the number is kept past this point.
  cupsFreeJobs(count, jobs);
  if (!id) return std::nullopt;
  // The job list carries no copy count, so a second request asks for the attributes of this one
  // job.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(*id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  // cupsDoRequest frees the request itself, which leaves only the response to delete.
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  if (!response) return std::nullopt;
  QueuedJob job;
  if (ipp_attribute_t* copies = ippFindAttribute(response, "copies", IPP_TAG_INTEGER))
    job.copies = ippGetInteger(copies, 0);
  if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
    job.state = ippGetInteger(state, 0);
  ippDelete(response);
  return job;
}

TEST(PrintHandOffTest, APrintedSummaryArrivesAsOneJobWithTheChosenCopies) {
  QP_REQUIRE_CUPS();
  // The process ID keeps the queue apart from those of other test runs on the same server.
  const std::string queue = "qp_summary_" + std::to_string(getpid());
  // After -p, the -E option enables the queue and lets it accept jobs; placed before it, the
  // option would ask for encryption instead.
  ASSERT_EQ(run({"lpadmin", "-p", QString::fromStdString(queue), "-E", "-v", "file:///dev/null"}),
            0);
  qp::testing::TempFolder folder;
  const auto pdf = folder / "summary.pdf";
  testing::writePdf(pdf, "Summary of Logs", {"p1", "p2"});

  QPrinter chosen(QPrinter::HighResolution);
  chosen.setPrinterName(QString::fromStdString(queue));
  chosen.setOutputFormat(QPrinter::NativeFormat);
  chosen.setCopyCount(3);
  const std::string title = "Summary of Logs " + std::to_string(getpid());
  EXPECT_EQ(
      sendPdfToPrinter(QString::fromStdString(pdf.string()), chosen, QString::fromStdString(title)),
      QString());
  std::optional<QueuedJob> job;
  // The job finishes some time after the hand-off returns, so it is looked up again until it is
  // completed or 30 seconds pass. The last lookup stays in job for the message and the checks
  // below.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        job = jobTitled(queue, title);
        return job && job->state == IPP_JSTATE_COMPLETED;
      },
      30000))
      << (job ? job->state : -1);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->copies, 3);

  // A queue that takes no more jobs refuses it, and says why.
  ASSERT_EQ(run({"cupsreject", QString::fromStdString(queue)}), 0);
  const QString refused = sendPdfToPrinter(QString::fromStdString(pdf.string()), chosen, "x");
  EXPECT_TRUE(refused.startsWith(
      QString("the printer \u201c%1\u201d refused the job: ").arg(QString::fromStdString(queue))))
      << refused.toStdString();
  run({"lpadmin", "-x", QString::fromStdString(queue)});
}

}  // namespace
}  // namespace qp::manager
