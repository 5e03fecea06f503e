/*
 * Checks the login item calls against real autostart entries, once for the current user's list and
 * once for the list of all users. The fixture points both lists into a temporary root, and each
 * test adds items through the API or writes .desktop files by hand, then reads them back by count,
 * name, index or printed text. The last test stands apart: it passes arguments that break the
 * preconditions and expects the process to die with a report.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tools/helper/LoginItemAPI.h"
#include "tools/ppd/tests/temp_folder.h"

namespace qp {
namespace {

using ppd::testing::TempFolder;
using ppd::testing::writeFile;

class LoginItems : public ::testing::TestWithParam<std::string_view> {
 protected:
  // The user's list is looked up through XDG_CONFIG_HOME, so the variable has to point into the
  // temporary root before a test touches that list; otherwise the tests could edit the login items
  // of whoever runs them.
  LoginItems() : paths(root.path()) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) savedConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  }
  // An optional keeps a variable that was unset apart from one that was set but empty, so each is
  // put back as it was.
  ~LoginItems() override {
    savedConfigHome ? ::setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1)
                    : ::unsetenv("XDG_CONFIG_HOME");
  }
  // The list that is not under test, used to show that adding to one owner's list leaves the other
  // empty.
  std::string_view other() const {
    return GetParam() == kLoginItemsAllUsers ? kLoginItemsCurrentUser : kLoginItemsAllUsers;
  }
  std::optional<std::string> property(int type, long index) {
    return CopyLoginItemPropertyAtIndex(paths, GetParam(), type, index);
  }
  std::filesystem::path folder() const {
    return GetParam() == kLoginItemsAllUsers ? paths.allUsersAutostartFolder()
                                             : paths.userAutostartFolder();
  }

  TempFolder root;
  Paths paths;
  std::optional<std::string> savedConfigHome;
};

TEST_P(LoginItems, AreAddedListedAndRemovedInTheirOwnersListOnly) {
  const std::string_view who = GetParam();
  EXPECT_EQ(GetLoginItemCount(paths, who), 0);
  EXPECT_EQ(GetLoginItems(paths, who), std::nullopt) << "no list is none, not an empty list";
  EXPECT_FALSE(RemoveLoginItem(paths, who, "/usr/bin/b"));

  ASSERT_TRUE(AddLoginItem(paths, who, "/opt/a/App One", true));
  ASSERT_TRUE(AddLoginItem(paths, who, "/usr/bin/b", false));
  EXPECT_EQ(GetLoginItemCount(paths, who), 2);
  EXPECT_EQ(GetLoginItemCount(paths, other()), 0);
  // Names come from the last part of the path: "/opt/a/App One" gives "App One", its space kept.
  EXPECT_EQ(GetLoginItems(paths, who), (std::vector<std::string>{"App One", "b"}));
  EXPECT_EQ(property(kFullPathInfo, 0), "/opt/a/App One");
  EXPECT_EQ(property(kApplicationNameInfo, 0), "App One");
  EXPECT_EQ(property(kHideInfo, 0), "Yes");
  EXPECT_EQ(property(kHideInfo, 1), "No");

  EXPECT_TRUE(RemoveLoginItem(paths, who, "/usr/bin/b"));
  EXPECT_FALSE(RemoveLoginItem(paths, who, "/usr/bin/B")) << "paths compare exactly";
  // Indexes close up after a removal. With b gone, "App One" is the one item left, at index 0, and
  // removing it brings back nullopt.
  EXPECT_TRUE(RemoveLoginItemAtIndex(paths, who, 0));
  EXPECT_EQ(GetLoginItems(paths, who), std::nullopt);
}

TEST_P(LoginItems, RemovingByPathTakesOnlyTheFirstOfTwo) {
  const std::string_view who = GetParam();
  ASSERT_TRUE(AddLoginItem(paths, who, "/usr/bin/same", false));
  // The two items differ in the hide flag alone, so the "Yes" read at the end proves that the item
  // added first is the one that went.
  ASSERT_TRUE(AddLoginItem(paths, who, "/usr/bin/same", true));
  EXPECT_TRUE(RemoveLoginItem(paths, who, "/usr/bin/same"));
  EXPECT_EQ(GetLoginItemCount(paths, who), 1);
  EXPECT_EQ(property(kHideInfo, 0), "Yes");
}

TEST_P(LoginItems, PathsKeepEveryCharacterThatAnEntryCanHold) {
  const std::string_view who = GetParam();
  // Holds a quote, a backslash, a space, a dollar sign, a backtick and a percent sign, which have
  // a meaning in an Exec line and must be escaped on writing and restored on reading.
  const std::string path = "/opt/we\"ird\\ $x`%U/app";
  ASSERT_TRUE(AddLoginItem(paths, who, path, false));
  EXPECT_EQ(property(kFullPathInfo, 0), path);
  EXPECT_EQ(property(kApplicationNameInfo, 0), "app");
  // A line end would smuggle a key of its own into the entry.
  EXPECT_FALSE(AddLoginItem(paths, who, "/opt/app\nExec=/bin/evil", false));
  EXPECT_EQ(GetLoginItemCount(paths, who), 1);
}

TEST_P(LoginItems, EntriesWrittenByOthersAreReadAsTheDesktopFormatSays) {
  const std::string_view who = GetParam();
  // Carriage returns are dropped, the quotes keep the space inside the program's path, and the
  // arguments after it are not part of the path.
  writeFile(folder() / "a.desktop",
            "# comment\n[Desktop Entry]\r\nName=A\r\nExec=\"/opt/with space/tool\" --flag %U\r\n");
  // The second Exec belongs to another group and must not replace "plain".
  writeFile(folder() / "b.desktop",
            "[Desktop Entry]\nExec=plain arg\n[Desktop Action x]\nExec=/no\n");
  // Hidden=true marks an entry as deleted, so it is not counted and takes no index.
  writeFile(folder() / "c.desktop", "[Desktop Entry]\nExec=/usr/bin/off\nHidden=true\n");
  writeFile(folder() / "d.desktop", "[Desktop Entry]\nName=No program\n");
  writeFile(folder() / "e.txt", "[Desktop Entry]\nExec=/not/an/entry\n");
  EXPECT_EQ(GetLoginItemCount(paths, who), 3);  // a, b and d
  EXPECT_EQ(property(kFullPathInfo, 0), "/opt/with space/tool");
  // An entry without a hide setting gives no value, which is different from the "No" of an item
  // added with false.
  EXPECT_EQ(property(kHideInfo, 0), std::nullopt);
  EXPECT_EQ(property(kFullPathInfo, 1), "plain");
  EXPECT_EQ(property(kApplicationNameInfo, 2), std::nullopt);
  // The item without a program has no name, so the names are fewer than the items.
  EXPECT_EQ(GetLoginItems(paths, who), (std::vector<std::string>{"tool", "plain"}));
}

TEST_P(LoginItems, PrintingWritesOneBlockPerItemOrOneLineForNone) {
  const std::string_view who = GetParam();
  ::testing::internal::CaptureStdout();
  PrintLoginItems(paths, who);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nThere are no LoginItems.\n");

  ASSERT_TRUE(AddLoginItem(paths, who, "/opt/K7Folioware/quirePad", true));
  writeFile(folder() / "z.desktop",
            "[Desktop Entry]\nExec=/usr/bin/" + std::string(1100, 'x') + "\n");
  ::testing::internal::CaptureStdout();
  PrintLoginItems(paths, who);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n        LoginItem Index: 0\n"
            "       Full path to App: /opt/K7Folioware/quirePad\n"
            "         Hide on launch: Yes\n"
            "        Executable Name: quirePad\n"
            "\n        LoginItem Index: 1\n");  // too long to print, and no hide setting
}

INSTANTIATE_TEST_SUITE_P(Owners, LoginItems,
                         ::testing::Values(kLoginItemsCurrentUser, kLoginItemsAllUsers),
                         [](const auto& p) { return std::string(p.param); });

TEST(LoginItemPreconditions, EndTheProgramWithAReportInEveryBuild) {
  // The threadsafe style starts the test program afresh for each dying child instead of carrying
  // on in a forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No folder of its own: a dying child would leave it behind. Nothing here gets to write.
  const Paths paths("/nonexistent/qp-login-items");
  EXPECT_DEATH(
      GetLoginItemCount(paths, "kCFPreferencesAnyHost"),
      "GetLoginItemCount \\(LoginItemAPI.cpp\\).*IsCurrentUserOrAllUsers\\(whosPreferences\\)");
  EXPECT_DEATH(CopyLoginItemPropertyAtIndex(paths, kLoginItemsAllUsers, 4, 0), "propertyType");
  // The list is empty here, so even index 0 is out of range.
  EXPECT_DEATH(RemoveLoginItemAtIndex(paths, kLoginItemsAllUsers, 0), "loginItemIndex");
  EXPECT_DEATH(PrintLoginItemAtIndex(paths, kLoginItemsAllUsers, -1), "loginItemIndex >= 0");
}

}  // namespace
}  // namespace qp
