// The helper daemon's edits followed by the reset tool's undo, over the fixture PPDs.
#include <gtest/gtest.h>

#include "tools/helper/tests/helper_fixture.h"
#include "tools/reset/reset_tool.h"

namespace qp {
namespace {

using ppd::testing::fixture;
using ppd::testing::readFile;
using ppd::testing::writeFile;

struct RoundTrip {
  const char* file;
  // What the reset gives back; empty: the original bytes. Only where the edits themselves cannot
  // be undone exactly, and why.
  std::string afterReset;
  const char* whyNotExact;
};

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(RoundTrip, HelperUntilSettledThenResetGivesTheOriginalBytesBack) {
  const std::string ownLine = "*cupsPreFilter: \"application/pdf 0 qpfilter\"\n";
  const RoundTrip cases[] = {
      {"generic-ps.ppd", "", ""},
      {"laserjet-pcl.ppd", "", ""},
      {"foreign-cost0.ppd", "", ""},
      {"foreign-cost100.ppd", "", ""},
      {"two-foreign.ppd", "", ""},
      {"crlf.ppd", "", ""},
      {"no-final-lf.ppd", "", ""},
      {"latin1.ppd", "", ""},
      {"remote.ppd",
       replaced(fixture("remote.ppd"), "\"Normal\"\n*cupsFilter:", "\"Normal\"\n\n*cupsFilter:"),
       "the empty line put above the modified marker stays"},
      {"own-line.ppd", replaced(fixture("own-line.ppd"), ownLine, ""),
       "a qpfilter prefilter line that the file held before goes with the added ones"},
  };

  helper::testing::HelperFixture helper;
  const auto folder = helper.paths.ppdFolder();
  for (const RoundTrip& c : cases) writeFile(folder / c.file, fixture(c.file));
  // Two passes that change something: the second disables the second foreign prefilter.
  EXPECT_EQ(helper.lookUntilSettled(), 2);
  for (const RoundTrip& c : cases) {
    const std::string edited = readFile(folder / c.file);
    EXPECT_NE(edited, fixture(c.file)) << c.file;
    EXPECT_NE(edited.find("*% K7 Added\n"), std::string::npos) << c.file;
  }
  EXPECT_NE(readFile(folder / "latin1.ppd").find("g\xe9n\xe9rique"), std::string::npos)
      << "bytes outside ASCII must survive the edits as they were";

  ppd::testing::FakeLog log;
  ppd::testing::FakeSignaller processes;
  std::ostringstream progress;
  reset::runReset({helper.paths, log, processes, progress});
  for (const RoundTrip& c : cases) {
    const std::string expected = c.afterReset.empty() ? fixture(c.file) : c.afterReset;
    EXPECT_EQ(readFile(folder / c.file), expected) << c.file << ": " << c.whyNotExact;
  }

  // A second reset finds nothing to take out.
  log.messages.clear();
  reset::runReset({helper.paths, log, processes, progress});
  EXPECT_EQ(log.messages,
            (std::vector<std::string>{"Stopping client...", "Resetting tovan printers..."}));
}

}  // namespace
}  // namespace qp
