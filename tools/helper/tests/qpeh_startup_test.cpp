/*
 * Runs the helper's start-up against files laid out under the fixture's paths and checks what it
 * leaves behind: file contents, the reload count, the log and the progress text. A test lays out
 * its files before it calls toolDidLoad, because the first look and the repairs happen inside that
 * call. The manual scheduler keeps the interval and the tick, so a test fires the timer itself
 * instead of waiting ten seconds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tools/helper/LoginItemAPI.h"
#include "tools/helper/tests/helper_fixture.h"

namespace qp::helper {
namespace {

namespace fs = std::filesystem;
using ppd::testing::readFile;
using ppd::testing::writeFile;

// The leading colons matter: ::testing is GoogleTest's namespace, while plain testing:: finds one
// inside qp.
class StartUp : public testing::HelperFixture, public ::testing::Test {
 protected:
  // A print system that needs nothing: conversion files in place, filter installed, no PPDs.
  void printSystemInOrder() {
    writeFile(paths.cupsConfigFolder() / "apple.convs", "convs");
    writeFile(paths.cupsMimeFolder() / "apple.convs", "convs");
    writeFile(paths.installedFilter(), "installed filter");
    fs::create_directories(paths.ppdFolder());
  }
  void start() { controller.toolDidLoad(scheduler); }

  testing::ManualScheduler scheduler;
};

TEST_F(StartUp, APrintSystemInOrderIsLeftAloneAndTheTimerLooksEveryTenSeconds) {
  printSystemInOrder();
  // This backup must survive, because apple.convs itself is in place and needs no restoring.
  writeFile(paths.cupsConfigFolder() / "apple.convs.bak", "backup");
  start();
  EXPECT_EQ(reloads(), 0);
  EXPECT_TRUE(log.messages.empty());
  EXPECT_EQ(progress.str(), "");
  EXPECT_EQ(readFile(paths.cupsConfigFolder() / "apple.convs.bak"), "backup");
  EXPECT_EQ(readFile(paths.installedFilter()), "installed filter");

  // The first look ran inside start-up and stored the folder's date; the timer comes 10 s later.
  EXPECT_EQ(scheduler.interval, std::chrono::seconds(10));
  struct stat folder {};
  ASSERT_EQ(::stat(paths.ppdFolder().c_str(), &folder), 0);
  ASSERT_TRUE(controller.fileModDatePPD());
  // Nanoseconds count in this comparison; the cast brings the folder's date to the clock's own
  // resolution.
  EXPECT_EQ(controller.fileModDatePPD()->time_since_epoch(),
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(folder.st_mtim.tv_sec) +
                std::chrono::nanoseconds(folder.st_mtim.tv_nsec)));

  writeFile(paths.ppdFolder() / "new.ppd", "*PPD-Adobe: \"4.3\"\n");
  ASSERT_TRUE(scheduler.tick);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  scheduler.tick();
  // Start-up itself counted no reload, so this one can only come from the tick.
  EXPECT_EQ(reloads(), 1) << "the timer's look found the new PPD";
}

TEST_F(StartUp, TheFirstLookRunsAPassEvenWhenTheFolderLooksUnchanged) {
  printSystemInOrder();
  writeFile(paths.ppdFolder() / "printer.ppd", "*PPD-Adobe: \"4.3\"\n");
  // The stored date starts 20 s before start-up, so the first look cannot take the folder for
  // unchanged.
  start();
  EXPECT_EQ(reloads(), 1);
  // The file as written above does not mention qpfilter, so finding it proves that the pass edited
  // the PPD.
  EXPECT_NE(readFile(paths.ppdFolder() / "printer.ppd").find("qpfilter"), std::string::npos);
}

TEST_F(StartUp, ConversionFilesAreRestoredAndLegacyFilesRemovedWithOneReload) {
  printSystemInOrder();
  fs::remove(paths.cupsConfigFolder() / "apple.convs");
  fs::remove(paths.cupsMimeFolder() / "apple.convs");
  writeFile(paths.cupsConfigFolder() / "apple.convs.bak", "config backup");
  writeFile(paths.cupsMimeFolder() / "apple.convs.bak", "mime backup");
  writeFile(paths.cupsConfigFolder() / "k7rk.convs", "legacy");
  writeFile(paths.cupsConfigFolder() / "k7rk.types", "legacy");
  start();
  EXPECT_EQ(readFile(paths.cupsConfigFolder() / "apple.convs"), "config backup");
  EXPECT_EQ(readFile(paths.cupsMimeFolder() / "apple.convs"), "mime backup");
  EXPECT_FALSE(fs::exists(paths.cupsConfigFolder() / "apple.convs.bak"));
  EXPECT_FALSE(fs::exists(paths.cupsConfigFolder() / "k7rk.convs"));
  EXPECT_FALSE(fs::exists(paths.cupsConfigFolder() / "k7rk.types"));
  // Two restores and two removals share a single reload.
  EXPECT_EQ(reloads(), 1);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(StartUp, FailedStepsAreLoggedAndDoNotCountAsChanges) {
  printSystemInOrder();
  // A rename that must fail: a folder cannot replace the (dangling) link that stands in its way.
  fs::remove(paths.cupsConfigFolder() / "apple.convs");
  // Following a dangling link finds no file, yet rename() still refuses to put a folder over
  // something that is not one. Unlike missing permissions, that stops root too.
  fs::create_symlink("nowhere", paths.cupsConfigFolder() / "apple.convs");
  fs::create_directories(paths.cupsConfigFolder() / "apple.convs.bak");
  // A removal that must fail: a folder with something in it.
  writeFile(paths.cupsConfigFolder() / "k7rk.types/inside", "x");
  start();
  // The text has to match the logged message letter for letter, spelling included.
  EXPECT_TRUE(
      log.contains("quirePad activate to deactivate apple.convs and most likley broke "
                   "printing"));
  EXPECT_TRUE(log.contains("quirePad failed to remove k7rk.types"));
  EXPECT_EQ(reloads(), 0);
}

TEST_F(StartUp, AMissingFilterIsInstalledRootOwnedWithMode0755AndCupsReloadedOnce) {
  printSystemInOrder();
  fs::remove(paths.installedFilter());
  writeFile(paths.filterSource(), "#!/bin/sh\nexec cat\n");
  // 0600 differs from the 0755 expected below, so an install that merely copied the source's mode
  // would fail.
  ASSERT_EQ(::chmod(paths.filterSource().c_str(), 0600), 0);
  start();
  EXPECT_EQ(readFile(paths.installedFilter()), "#!/bin/sh\nexec cat\n");
  struct stat filter {};
  ASSERT_EQ(::stat(paths.installedFilter().c_str(), &filter), 0);
  // The mask drops the file type but keeps the set-ID and sticky bits, so 04755 would fail here.
  EXPECT_EQ(filter.st_mode & 07777, 0755u);
  // Passes only where the test process may create files owned by root.
  EXPECT_EQ(filter.st_uid, 0u);
  EXPECT_EQ(filter.st_gid, 0u);
  EXPECT_EQ(reloads(), 1);
  EXPECT_TRUE(log.messages.empty());
}

TEST_F(StartUp, AFilterThatCannotBeInstalledIsLoggedAndCupsStillReloaded) {
  printSystemInOrder();
  fs::remove(paths.installedFilter());
  // No filter source was written in this test, so the install has nothing to copy.
  start();
  EXPECT_TRUE(log.contains("quirePad failed to install qpfilter and most likley won't work"));
  EXPECT_FALSE(fs::exists(paths.installedFilter()));
  // A failed install still gives one reload, unlike the failed conversion steps above, which give
  // none.
  EXPECT_EQ(reloads(), 1);
}

TEST_F(StartUp, TheLegacyLoginItemIsRemovedForAllUsers) {
  // The name alone does not decide: the item goes only when its Exec line holds the legacy path.
  enum class Item { AtTheLegacyPath, SameNameElsewhere, None };
  struct Case {
    Item item;  // an all-users item named like the legacy one
    std::string output;
    bool remains;
  };
  const Case cases[] = {
      {Item::AtTheLegacyPath, "\nLoginItem successfully removed.\n", false},
      {Item::SameNameElsewhere, "\nCould not remove LoginItem.\n", true},
      {Item::None, "", false},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps files and progress text from carrying over into the next
    // exact comparison.
    testing::HelperFixture fresh;
    testing::ManualScheduler timer;
    const fs::path autostart = fresh.paths.allUsersAutostartFolder();
    writeFile(autostart / "other.desktop", "[Desktop Entry]\nExec=/usr/bin/other\n");
    if (c.item != Item::None)
      writeFile(autostart / "quirePad.desktop",
                "[Desktop Entry]\nExec=" +
                    (c.item == Item::AtTheLegacyPath ? fresh.paths.legacyAgentLoginItem().string()
                                                     : "/elsewhere/quirePad.app") +
                    "\n");
    fresh.controller.toolDidLoad(timer);
    EXPECT_EQ(fresh.progress.str(), c.output);
    EXPECT_EQ(fs::exists(autostart / "quirePad.desktop"), c.remains) << c.output;
    EXPECT_TRUE(fs::exists(autostart / "other.desktop"));
  }
}

}  // namespace
}  // namespace qp::helper
