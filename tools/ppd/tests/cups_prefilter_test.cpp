// With the private cupsd: a PPD with the helper's edits makes CUPS run qpfilter before the
// printer's own filter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testing/run_program.h"
#include "testing/services.h"
#include "tools/ppd/ppd_edits.h"
#include "tools/ppd/tests/temp_folder.h"

namespace qp::ppd {
namespace {

namespace fs = std::filesystem;
using ::qp::testing::runProgram;
using testing::readFile;
using testing::writeFile;

// A filter script that CUPS accepts: owned by root, mode 0755.
void installFilter(const fs::path& path, const std::string& script) {
  writeFile(path, script);
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST(CupsPrefilter, AnEditedPpdMakesCupsRunQpfilterBeforeThePrintersFilter) {
  QP_REQUIRE_CUPS();
  const fs::path filters = fs::path(std::getenv("QP_TEST_CUPS_ROOT")) / "serverbin/filter";
  testing::TempFolder work;
  ASSERT_EQ(::chmod(work.path().c_str(), 0777), 0);  // the filters run as lp and record here
  const fs::path record = work / "record";

  // qpfilter records how it was called and passes the job on; the printer's filter records that it
  // ran once its input, qpfilter's output, has ended. (The filters of a job run side by side, so
  // recording at start would race.)
  installFilter(filters / "qpfilter",
                "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >>" + record.string() +
                    "\nif [ -n \"$6\" ]; then exec cat \"$6\"; fi\nexec cat\n");
  installFilter(filters / "qpdriver", "#!/bin/sh\ncat\necho driver >>" + record.string() + "\n");

  // A PostScript printer whose driver has a filter of its own: CUPS runs no prefilter for a type
  // whose only filter is the pass-through one.
  std::string ppd = testing::fixture("generic-ps.ppd");
  const std::string anchor = "*cupsBackSide: \"Normal\"\n";
  ppd.insert(ppd.find(anchor) + anchor.size(),
             "*cupsFilter: \"application/vnd.cups-postscript 0 qpdriver\"\n");
  ASSERT_TRUE(editPrefilters(ppd).any());
  writeFile(work / "printer.ppd", ppd);
  writeFile(work / "job.ps", "%!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n");

  const std::string printer = "qp_prefilter_" + std::to_string(::getpid());
  ASSERT_EQ(runProgram({"lpadmin", "-p", printer, "-E", "-v", "file:///dev/null", "-P",
                        (work / "printer.ppd").string()}),
            0);
  EXPECT_EQ(
      runProgram({"lp", "-d", printer, "-t", "qp-title", "-o",
                  "document-format=application/vnd.cups-postscript", (work / "job.ps").string()}),
      0);
  std::string recorded;
  for (int i = 0; i < 400 && recorded.find("driver") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    recorded = readFile(record);
  }
  runProgram({"lpadmin", "-x", printer});
  fs::remove(filters / "qpfilter");
  fs::remove(filters / "qpdriver");

  // argv[0], then job id, user, title, copies, options and the file.
  ASSERT_NE(recorded.find("/qpfilter\n"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("\nqp-title\n1\n"), std::string::npos) << recorded;
  EXPECT_LT(recorded.find("/qpfilter\n"), recorded.find("driver")) << recorded;
}

}  // namespace
}  // namespace qp::ppd
