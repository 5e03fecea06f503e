/*
 * Runs the file reading, replacing and listing functions on real files in temporary folders. A
 * test reads a file first and hands the result on: its ownership to writeFileAtomically, or the
 * whole RegularFile to replaceIfUnchanged, which compares its stamp with the file on disk. After a
 * write or a refusal, the tests check the contents at the path and also count the folder's
 * entries, since a leftover temporary file would not show in the contents.
 */
#include "tools/ppd/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "tools/ppd/ppd_folder.h"
#include "tools/ppd/tests/temp_folder.h"

using namespace std::string_view_literals;

namespace qp::ppd {
namespace {

using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

// Looks at the folder itself, not below it. The final count makes an empty folder fail too, so a
// lost file is noticed as well as an extra one.
bool onlyEntryIs(const std::filesystem::path& folder, const std::string& name) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++count;
    if (entry.path().filename() != name) return false;
  }
  return count == 1;
}

TEST(RegularFile, AtomicWriteReplacesTheFileWholeAndKeepsItsOwnership) {
  TempFolder folder;
  const auto path = folder / "printer.ppd";
  writeFile(path, "old contents\n");
  // Ownership that differs from the writer's own, as for a PPD owned by root with group lp.
  const uid_t owner = ::geteuid() == 0 ? 1234 : ::geteuid();
  // Giving a file to another user takes root. Without root the ids are the writer's own, so the
  // ownership checks below then prove little and the mode check carries the test.
  const gid_t group = ::geteuid() == 0 ? 4321 : ::getegid();
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  std::string error;
  const auto file = readRegularFile(path, error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->bytes, "old contents\n");
  // The sv literal keeps all 12 bytes; a conversion through a C string would stop at the zero byte
  // and write only "new".
  ASSERT_TRUE(writeFileAtomically(path, "new\0contents"sv, file->ownership, error)) << error;

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(readFile(path), "new\0contents"sv);
  EXPECT_EQ(after.st_uid, owner);
  EXPECT_EQ(after.st_gid, group);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // The old file keeps its inode until the rename, while the temporary file already has one, so
  // the two numbers cannot be equal by reuse.
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file must replace the old one";
  EXPECT_TRUE(onlyEntryIs(folder.path(), "printer.ppd")) << "temporary file left behind";
}

TEST(RegularFile, OnlyRegularFilesAreRead) {
  TempFolder folder;
  writeFile(folder / "real.ppd", "real");
  // The target is a readable regular file, so a refusal can only come from the link itself; the
  // last check reads the same link with Links::Follow.
  std::filesystem::create_symlink(folder / "real.ppd", folder / "link.ppd");
  ASSERT_EQ(::mkfifo((folder / "fifo.ppd").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "sub");

  std::string error;
  EXPECT_FALSE(readRegularFile(folder / "link.ppd", error));
  EXPECT_NE(error.find("link.ppd"), std::string::npos) << error;
  // A FIFO without a writer must be refused at once, not waited on.
  EXPECT_FALSE(readRegularFile(folder / "fifo.ppd", error));
  EXPECT_FALSE(readRegularFile(folder / "sub", error));
  EXPECT_FALSE(readRegularFile(folder / "missing.ppd", error));
  const auto followed = readRegularFile(folder / "link.ppd", error, Links::Follow);
  ASSERT_TRUE(followed) << error;
  EXPECT_EQ(followed->bytes, "real");
}

TEST(RegularFile, AFileBeyondTheBoundIsRefusedWithoutAskingForItsMemory) {
  TempFolder folder;
  // The bound is inclusive: 100 bytes pass with a bound of 100, 101 do not.
  writeFile(folder / "at-bound.ppd", std::string(100, 'b'));
  writeFile(folder / "over-bound.ppd", std::string(101, 'o'));
  // Claims a tebibyte: asking for that memory throws, and under ASan ends the process.
  testing::writeSparseFile(folder / "huge.ppd");
  struct Case {
    std::filesystem::path file;
    std::size_t bound;
    bool read;
  };
  // Files under /proc report size 0, so a reader that relied on the reported size would return
  // nothing here. With a bound of 64 the read itself has to notice that more is coming.
  const Case cases[] = {
      {folder / "at-bound.ppd", 100, true},
      {folder / "over-bound.ppd", 100, false},
      {folder / "huge.ppd", kMaxPpdBytes, false},
      // Claims no size at all and holds more: the bound holds while the file grows under the read.
      {"/proc/self/status", 64, false},
      {"/proc/self/status", kMaxPpdBytes, true},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto file = readRegularFile(c.file, error, Links::Refuse, c.bound);
    EXPECT_EQ(file.has_value(), c.read) << c.file << " " << c.bound << ": " << error;
    if (c.read) {
      EXPECT_FALSE(file->bytes.empty()) << c.file;
    } else {
      // The exact text shows that the size was the reason, not a failed open.
      EXPECT_EQ(error, "larger than " + std::to_string(c.bound) + " bytes: " + c.file.string());
    }
  }
  struct stat huge {};
  ASSERT_EQ(::stat((folder / "huge.ppd").c_str(), &huge), 0);
  EXPECT_EQ(huge.st_blocks, 0) << "the sparse file got data";
}

TEST(RegularFile, AReplacementGivesWayToAFileChangedSinceItWasRead) {
  using Change = void (*)(const std::filesystem::path&);
  // A null `apply` is the control case: without a change in between, the replacement must go
  // through.
  struct Case {
    const char* change;
    Change apply;
  };
  const Case cases[] = {
      {"none", nullptr},
      {"grown by a writer", [](const auto& path) { writeFile(path, "original\nand more\n"); }},
      {"rewritten in place, same size, modification time put back",
       [](const auto& path) {
         struct stat before {};
         ::stat(path.c_str(), &before);
         // Both texts have 9 bytes and the file is truncated in place, so size and inode stay the
         // same. Once the modification time is restored, only the change time differs, and
         // utimensat cannot set that one back.
         writeFile(path, "ORIGINAL\n");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       }},
      {"replaced by another file",
       [](const auto& path) {
         // The bytes and size equal the original's, so comparing contents would miss this; the new
         // inode gives it away.
         writeFile(path.string() + ".new", "original\n");
         std::filesystem::rename(path.string() + ".new", path);
       }},
      {"removed", [](const auto& path) { std::filesystem::remove(path); }},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const auto path = folder / "printer.ppd";
    writeFile(path, "original\n");
    std::string error;
    const auto file = readRegularFile(path, error);
    ASSERT_TRUE(file) << error;
    // File time stamps advance in clock ticks of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.apply) c.apply(path);
    // Taken after the change, because the other writer's version is what must survive, not the one
    // that was read.
    const bool present = std::filesystem::exists(path);
    const std::string changed = present ? readFile(path) : "";

    const Replacement result = replaceIfUnchanged(path, "edited\n", *file, error);
    if (!c.apply) {
      EXPECT_EQ(result, Replacement::Replaced) << error;
      EXPECT_EQ(readFile(path), "edited\n");
      continue;
    }
    EXPECT_EQ(result, Replacement::Changed) << c.change;
    EXPECT_EQ(error, "changed while being edited: " + path.string()) << c.change;
    // A removed file must stay removed: the edit may not bring it back.
    EXPECT_EQ(std::filesystem::exists(path), present) << c.change;
    if (present) {
      EXPECT_EQ(readFile(path), changed) << c.change;
    }
    // The removed case leaves an empty folder, which onlyEntryIs would reject, so the entries are
    // counted here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}),
              present ? 1 : 0)
        << c.change << ": temporary file left behind";
  }
}

TEST(RegularFile, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
  TempFolder folder;
  const auto path = folder / "printer.ppd";
  const std::string original(200, 'o');
  writeFile(path, original);
  std::string error;
  const auto file = readRegularFile(path, error);
  ASSERT_TRUE(file);

  // Declared outside the block so that the limit is lifted before the checks run; it holds for the
  // whole process and would also hit a test log written to a file.
  bool written;
  {
    // The limit lies between the two sizes: the 200 bytes of the original fit, while the 5000 new
    // ones fail partway, after the temporary file exists.
    testing::FileSizeLimit limit(1000);
    written = writeFileAtomically(path, std::string(5000, 'n'), file->ownership, error);
  }

  EXPECT_FALSE(written);
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_EQ(readFile(path), original);
  EXPECT_TRUE(onlyEntryIs(folder.path(), "printer.ppd"));

  // Here the folder is missing, so the failure comes earlier, when the temporary file is made.
  EXPECT_FALSE(writeFileAtomically(folder / "gone/printer.ppd", "x", file->ownership, error));
  EXPECT_NE(error.find("temporary"), std::string::npos) << error;
}

TEST(PpdFolder, ListsRegularFilesBelowTheFolderAndNothingElse) {
  TempFolder folder;
  TempFolder elsewhere;
  const auto ppd = folder / "ppd";
  // Written before a.ppd, while the expected list has a.ppd first: the result is in path order,
  // not in order of creation.
  writeFile(ppd / "b.ppd", "b");
  writeFile(ppd / "a.ppd", "a");
  writeFile(ppd / "sub/c.ppd", "c");
  // Starts with kTemporaryPrefix, so it is left out although it is a regular file.
  writeFile(ppd / ".qptmp.a.ppd.XyZ123", "left over by a crash");
  writeFile(elsewhere / "secret", "not a PPD");
  writeFile(elsewhere / "linked/d.ppd", "d");
  std::filesystem::create_symlink(elsewhere / "secret", ppd / "link.ppd");
  // A linked folder is not entered, so d.ppd stays out even though it is a regular file itself.
  std::filesystem::create_symlink(elsewhere / "linked", ppd / "linkedfolder");
  ASSERT_EQ(::mkfifo((ppd / "fifo.ppd").c_str(), 0600), 0);

  const std::vector<std::filesystem::path> expected = {ppd / "a.ppd", ppd / "b.ppd",
                                                       ppd / "sub/c.ppd"};
  EXPECT_EQ(listPpdFiles(ppd), expected);
  // A missing folder gives an empty list instead of an exception.
  EXPECT_TRUE(listPpdFiles(folder / "missing").empty());
}

}  // namespace
}  // namespace qp::ppd
