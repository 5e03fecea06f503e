/*
 * Tests the monitor look by look over real files in a temporary folder. A test writes PPDs, sets
 * the controller's clock, asks for a look, then compares the files, the progress lines, the log
 * and the number of reloads asked of CUPS. The controller remembers the folder's date, the PPDs it
 * left for later and the ones it has already logged, so the order and number of looks matter in
 * nearly every test. The later tests cover files that are still being written, which must be
 * neither replaced nor forgotten.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tools/helper/tests/helper_fixture.h"
#include "tools/ppd/ppd_edits.h"

namespace qp::helper {
namespace {

namespace fs = std::filesystem;
using ppd::testing::fixture;
using ppd::testing::readFile;
using ppd::testing::writeFile;

// Replacing a file by rename gives its name a new inode, so an unchanged number shows that the
// file was not replaced. A failed stat gives 0.
ino_t inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

using namespace std::chrono_literals;

// Plain testing means qp::helper::testing in this namespace, so GoogleTest's own needs the leading
// colons.
class Monitor : public testing::HelperFixture, public ::testing::Test {
 protected:
  fs::path ppd(const char* name) const { return paths.ppdFolder() / name; }
};

// Works on its own copy, because editPrefilters changes its argument in place.
std::string edited(std::string ppd) {
  ppd::editPrefilters(ppd);
  return ppd;
}

// Changes the file's date without touching the folder's. Meant for times after 1970: the cast to
// seconds rounds toward zero, so an earlier time with a fraction would give negative nanoseconds,
// which utimensat refuses.
void setModified(const fs::path& file, std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const timespec times[2] = {
      {0, UTIME_OMIT}, {seconds.count(), std::chrono::nanoseconds(sinceEpoch - seconds).count()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A driver's PPD of 393 lines, as long as real ones.
std::string longPpd() {
  std::string ppd = fixture("generic-ps.ppd");
  // Numbering starts at the count of lines already there, so the loop adds just what is missing
  // and no option name repeats among the added lines.
  for (int line = static_cast<int>(std::count(ppd.begin(), ppd.end(), '\n')); line < 393; ++line)
    ppd += "*qpOption" + std::to_string(line) + " Value/Option text: \"value\"\n";
  return ppd;
}

// Of the four PPDs one is complete and three need edits, yet CUPS is asked to reload once for the
// whole pass.
TEST_F(Monitor, APassEditsWhatNeedsItReportsEachEditAndReloadsOnce) {
  std::string complete = fixture("generic-ps.ppd");
  ppd::editPrefilters(complete);
  writeFile(ppd("complete.ppd"), complete);
  writeFile(ppd("plain.ppd"), fixture("generic-ps.ppd"));
  writeFile(ppd("sub/foreign.ppd"), fixture("foreign-cost0.ppd"));
  writeFile(ppd("remote.ppd"), fixture("remote.ppd"));
  const ino_t untouched = inode(ppd("complete.ppd"));

  lookLater();
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(inode(ppd("complete.ppd")), untouched) << "a PPD needing nothing was rewritten";
  EXPECT_EQ(readFile(ppd("complete.ppd")), complete);
  // In path order: sub/foreign.ppd comes last.
  EXPECT_EQ(progress.str(),
            "regd: Added prefilter (vnd.cups-postscript) to ppd plain.ppd\n"
            "regd: Added prefilter (vnd.apple-postscript) to ppd plain.ppd\n"
            "regd: Added prefilter (pdf) to ppd plain.ppd\n"
            "regd: Added prefilter (vnd.cups-postscript) to ppd remote.ppd\n"
            "regd: Added prefilter (vnd.apple-postscript) to ppd remote.ppd\n"
            "regd: Added prefilter (pdf) to ppd remote.ppd\n"
            "regd: Modified filters for remote printer\n"
            "regd: disabled vendor prefilter in foreign.ppd\n"
            "regd: Added prefilter (vnd.cups-postscript) to ppd foreign.ppd\n"
            "regd: Added prefilter (vnd.apple-postscript) to ppd foreign.ppd\n"
            "regd: Added prefilter (pdf) to ppd foreign.ppd\n");
  EXPECT_NE(readFile(ppd("remote.ppd")).find("*% K7 Modified"), std::string::npos);

  // The pass changed the folder, so the next look runs a pass that finds nothing to do.
  progress.str("");
  lookLater();
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(progress.str(), "");
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(Monitor, NothingHappensWhileTheFolderKeepsItsModificationTime) {
  writeFile(ppd("printer.ppd"), fixture("generic-ps.ppd"));
  // The first look's own replacement changes the folder's date, so a further look has to take in
  // the new date before the folder counts as unchanged.
  lookUntilSettled();
  // Rewriting a file in place leaves the folder's time alone: the monitor does not notice.
  writeFile(ppd("printer.ppd"), fixture("generic-ps.ppd"));
  lookLater();
  lookLater();
  EXPECT_EQ(readFile(ppd("printer.ppd")), fixture("generic-ps.ppd"));
  EXPECT_EQ(reloads(), 1);
}

TEST_F(Monitor, WithoutAFolderEveryLookRunsAnEmptyPass) {
  lookLater();
  lookLater();
  // A missing folder has no date to store, and it is not an error worth logging.
  EXPECT_FALSE(controller.fileModDatePPD());
  EXPECT_EQ(reloads(), 0);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(Monitor, AFailedWriteIsLoggedAndNeitherReportedNorCountedAsAChange) {
  writeFile(ppd("printer.ppd"), fixture("generic-ps.ppd"));
  {
    // The inner block confines the limit to the look, so the checks below run without it.
    ppd::testing::FileSizeLimit limit(1000);  // smaller than the edited file
    lookLater();
  }

  EXPECT_TRUE(log.contains("printer.ppd")) << (log.messages.empty() ? "" : log.messages[0]);
  // Progress lines tell of edits that reached the disk, so an edit whose write failed must leave
  // none.
  EXPECT_EQ(progress.str(), "");
  EXPECT_EQ(reloads(), 0);
  EXPECT_EQ(readFile(ppd("printer.ppd")), fixture("generic-ps.ppd"));
}

TEST_F(Monitor, LinksAndOtherFilesThatAreNotRegularAreLeftAlone) {
  ppd::testing::TempFolder outside;
  writeFile(outside / "secret", "not a PPD\n");
  writeFile(outside / "linked/target.ppd", fixture("generic-ps.ppd"));
  fs::create_directories(paths.ppdFolder());
  fs::create_symlink(outside / "secret", ppd("link.ppd"));
  fs::create_symlink(outside / "linked", ppd("linked"));
  // Opening a FIFO for reading can block until a writer comes, so a controller that opened it like
  // an ordinary file would hang here.
  ASSERT_EQ(::mkfifo(ppd("fifo.ppd").c_str(), 0600), 0);
  lookLater();
  EXPECT_TRUE(fs::is_symlink(ppd("link.ppd")));
  EXPECT_EQ(readFile(outside / "secret"), "not a PPD\n");
  EXPECT_EQ(readFile(outside / "linked/target.ppd"), fixture("generic-ps.ppd"));
  EXPECT_EQ(reloads(), 0);
}

TEST_F(Monitor, ARemoteEditThatRunsOutOfLinesIsLoggedAndTheOtherEditsStillWritten) {
  // Two lines are too few for the remote edit. It fails alone: the prefilter edits are still
  // written, which is why one reload follows.
  writeFile(ppd("short.ppd"), "*PPD-Adobe: \"4.3\"\n*APRemoteQueueID: \"\"\n");
  lookLater();
  EXPECT_TRUE(log.contains("Exception while processing ppd " + ppd("short.ppd").string()));
  const std::string after = readFile(ppd("short.ppd"));
  EXPECT_EQ(after.find("K7 Modified"), std::string::npos);
  EXPECT_NE(after.find("*% K7 Added"), std::string::npos);
  EXPECT_EQ(progress.str().find("remote printer"), std::string::npos);
  EXPECT_EQ(reloads(), 1);
}

TEST_F(Monitor, EachPassDisablesOneMoreForeignPrefilter) {
  writeFile(ppd("two.ppd"), fixture("two-foreign.ppd"));
  // The first look disables one prefilter and the second look the other; the third changes nothing
  // and ends the count at 2.
  EXPECT_EQ(lookUntilSettled(), 2);
  const std::string after = readFile(ppd("two.ppd"));
  EXPECT_NE(after.find("*% K7 Disabled\n*% *cupsPreFilter: \"application/pdf 0 vendorprefilter\""),
            std::string::npos);
  EXPECT_NE(after.find("*% K7 Disabled\n*% *cupsPreFilter: \"application/vnd.cups-postscript 0 "
                       "vendorprefilter\""),
            std::string::npos);
}

TEST_F(Monitor, AnOversizedPpdIsSkippedAndLoggedOnceWhileThePassEditsTheOthers) {
  ppd::testing::writeSparseFile(ppd("a-huge.ppd"));
  writeFile(ppd("b.ppd"), fixture("generic-ps.ppd"));
  writeFile(ppd("sub/c.ppd"), fixture("laserjet-pcl.ppd"));
  // The pass that edits the others changes the folder, so a second pass meets the file again.
  EXPECT_EQ(lookUntilSettled(), 1);
  EXPECT_EQ(readFile(ppd("b.ppd")), edited(fixture("generic-ps.ppd")));
  EXPECT_EQ(readFile(ppd("sub/c.ppd")), edited(fixture("laserjet-pcl.ppd")));
  // Two looks met the oversized file, but it had not changed between them, so there is one
  // message.
  EXPECT_EQ(log.messages, (std::vector<std::string>{"quirePad cannot edit ppd: larger than " +
                                                    std::to_string(ppd::kMaxPpdBytes) +
                                                    " bytes: " + ppd("a-huge.ppd").string()}));
  struct stat huge {};
  ASSERT_EQ(::stat(ppd("a-huge.ppd").c_str(), &huge), 0);
  EXPECT_EQ(huge.st_size, ppd::testing::kOneTebibyte);
  // No blocks allocated means that the file is still sparse: nobody wrote its tebibyte out.
  EXPECT_EQ(huge.st_blocks, 0);

  // Another file in its place is news.
  fs::remove(ppd("a-huge.ppd"));
  ppd::testing::writeSparseFile(ppd("a-huge.ppd"));
  lookLater();
  EXPECT_EQ(log.messages.size(), 2u);
}

TEST_F(Monitor, APpdModifiedInTheLastFewSecondsWaitsForALaterLook) {
  struct Case {
    const char* file;
    std::chrono::seconds modifiedAgo;  // by the controller's clock
    bool editedAtOnce;
  };
  // With a settle time of 5 seconds the ages are 0, 4, 6, -4 and -3600 seconds. Those less than 5
  // away from the clock, on either side, must wait.
  const Case cases[] = {
      {"just-now.ppd", 0s, false},
      {"seconds-ago.ppd", QPEH::kSettleTime - 1s, false},
      {"settled.ppd", QPEH::kSettleTime + 1s, true},
      // The clocks of writers and of the controller may differ a little.
      {"seconds-ahead.ppd", -(QPEH::kSettleTime - 1s), false},
      // A time set by hand, not a write in progress.
      {"hours-ahead.ppd", -1h, true},
  };
  for (const Case& c : cases) {
    writeFile(ppd(c.file), fixture("generic-ps.ppd"));
    setModified(ppd(c.file), now - c.modifiedAgo);
  }
  lookLater();
  for (const Case& c : cases)
    EXPECT_EQ(readFile(ppd(c.file)) != fixture("generic-ps.ppd"), c.editedAtOnce) << c.file;
  // Ten seconds on, the file that was 4 seconds ahead is 6 seconds old and those aged 0 and 4 are
  // 10 and 14, so all have settled.
  now += 2 * QPEH::kSettleTime;
  lookLater();
  for (const Case& c : cases)
    EXPECT_EQ(readFile(ppd(c.file)), edited(fixture("generic-ps.ppd"))) << c.file;
}

// Dates the nanosecond clock cannot hold (before 1677, after 2262), on the folder and on its PPDs.
TEST_F(Monitor, FarDatesOnTheFolderAndItsPpdsCountAsSettled) {
  // Signed 64-bit nanoseconds reach about 9.2 billion seconds either side of 1970; this date lies
  // 14.8 billion before it and the next one 16.7 billion after.
  constexpr std::int64_t kYear1500 = -14'831'769'600;
  constexpr std::int64_t kYear2500 = 16'725'225'600;
  // Fills the timespec directly, since a system_clock time that counts nanoseconds could not carry
  // these dates.
  const auto setSeconds = [](const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  writeFile(ppd("past.ppd"), fixture("generic-ps.ppd"));
  writeFile(ppd("future.ppd"), fixture("generic-ps.ppd"));
  setSeconds(ppd("past.ppd"), kYear1500);
  setSeconds(ppd("future.ppd"), kYear2500);
  // Set last, because creating the PPDs would have moved the folder's date again.
  setSeconds(paths.ppdFolder(), kYear2500);
  lookLater();
  EXPECT_EQ(readFile(ppd("past.ppd")), edited(fixture("generic-ps.ppd")));
  EXPECT_EQ(readFile(ppd("future.ppd")), edited(fixture("generic-ps.ppd")));
  EXPECT_EQ(reloads(), 1);
}

TEST_F(Monitor, APpdLeftForBeingWrittenIsLookedAtAgainThoughTheFolderKeepsItsDate) {
  writeFile(ppd("printer.ppd"), fixture("generic-ps.ppd"));
  // The real time makes the file just written count as unsettled; the fixture's clock, a minute
  // ahead, would have it edited at once.
  now = std::chrono::system_clock::now();
  lookLater();
  lookLater();
  EXPECT_EQ(readFile(ppd("printer.ppd")), fixture("generic-ps.ppd"));
  EXPECT_EQ(reloads(), 0);
  // Written in place: only the file's date moves, the folder's stays.
  const QPEH::Date folderDate = controller.fileModDatePPD();
  now += 2 * QPEH::kSettleTime;
  lookLater();
  // The edit has just changed the folder, yet the stored date is the old one: it is read before
  // the pass, so the next look notices the pass's own change.
  EXPECT_EQ(controller.fileModDatePPD(), folderDate);
  EXPECT_EQ(readFile(ppd("printer.ppd")), edited(fixture("generic-ps.ppd")));
  EXPECT_EQ(reloads(), 1);
}

TEST_F(Monitor, APpdRewrittenDuringItsEditIsNotReplacedAndIsEditedWholeLater) {
  const std::string full = fixture("generic-ps.ppd");
  const std::string firstPart = full.substr(0, full.size() / 2);
  writeFile(ppd("printer.ppd"), full);
  // The controller asks the time once it has read a file, to judge whether it has settled: a writer
  // starts over the file right then, between the read and the replacement.
  bool writerStarted = false;
  // A controller of its own, because the clock given to it does the writing. The flag lets only
  // the first call write; later calls just tell the time.
  QPEH editing({paths, log, processes, progress, [&] {
                  if (!writerStarted) writeFile(ppd("printer.ppd"), firstPart);
                  writerStarted = true;
                  return now;
                }});
  editing.handleConsistencyMonitor();
  ASSERT_TRUE(writerStarted);
  EXPECT_EQ(readFile(ppd("printer.ppd")), firstPart) << "the file being written was replaced";
  EXPECT_EQ(progress.str(), "");
  EXPECT_EQ(reloads(), 0);

  writeFile(ppd("printer.ppd"), full);
  // This controller is not the fixture's, so the pause that lookLater would make is made here.
  std::this_thread::sleep_for(20ms);
  editing.handleConsistencyMonitor();
  EXPECT_EQ(readFile(ppd("printer.ppd")), edited(full));
  EXPECT_EQ(reloads(), 1);
  // Finding a file rewritten under the edit is a reason to wait, not an error, so nothing is
  // logged.
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(Monitor, APpdWrittenSlowlyInPlaceWhilePassesRunIsNeverCutShort) {
  const std::string full = longPpd();
  writeFile(ppd("slow.ppd"), full);
  std::atomic<bool> written = false;
  std::thread writer([&] {
    // Truncates and refills the same file. If a pass renamed an edited copy over it meanwhile, the
    // writer would go on filling the file that lost its name, and the PPD would stay cut short.
    const int fd = ::open(ppd("slow.ppd").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    for (std::size_t from = 0, to; fd >= 0 && from < full.size(); from = to) {
      // Relies on the text ending in a line feed: without one, find gives npos and adding 1 wraps
      // to 0.
      to = full.find('\n', from) + 1;
      if (::write(fd, full.data() + from, to - from) != static_cast<ssize_t>(to - from)) break;
      // At a millisecond or more a line, 393 lines take about 0.4 seconds, long enough for several
      // looks with their 20 ms pauses.
      std::this_thread::sleep_for(1ms);
    }
    if (fd >= 0) ::close(fd);
    // Set even when opening or writing failed, so that the loop below ends and the comparison
    // reports the failure.
    written = true;
  });
  int passes = 0;
  for (; !written; ++passes) {
    // Something else changes the folder, so that every look runs a pass over every PPD.
    fs::create_directory(ppd("elsewhere"));
    fs::remove(ppd("elsewhere"));
    // Follows the real clock, so the file's latest write always looks recent to the controller.
    now = std::chrono::system_clock::now();
    lookLater();
  }
  writer.join();
  // A single pass could have come before or after the writing and would prove little.
  EXPECT_GT(passes, 1);
  EXPECT_EQ(readFile(ppd("slow.ppd")), full) << "a pass replaced the PPD while it was written";

  // Ten seconds past the last write the PPD has settled, so waiting has only delayed its edit.
  now = std::chrono::system_clock::now() + 2 * QPEH::kSettleTime;
  lookLater();
  EXPECT_EQ(readFile(ppd("slow.ppd")), edited(full));
}

}  // namespace
}  // namespace qp::helper
