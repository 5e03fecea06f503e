/*
 * Tests PolkitAuthority without polkit: a shell script takes the place of pkcheck, writes its
 * arguments to a file in the test's temporary folder and exits with a chosen status. The table
 * test then compares the answer of grants and the recorded arguments. A missing record is evidence
 * too, as it shows that the script was not run.
 */
#include "tools/authtool/polkit_authority.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The start time polkit expects, field 22 of /proc/<pid>/stat.
std::string startTimeOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // The command name in field 2 may itself hold blanks and parentheses, so parsing starts after
  // the last ")". For "7 (a) b) S 1 ..." that is at "S".
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned long long start = 0;
  // After ") ": state, then fields 4 to 21 skipped, then the start time.
  std::sscanf(stat.c_str() + stat.rfind(')') + 2,
              "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
              &start);
  return std::to_string(start);
}

// A stand-in pkcheck that records its arguments and answers with a fixed status.
class PolkitAuthorityTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("PKEXEC_UID"); }

  std::string fakePkcheck(int status) {
    const fs::path script = base_ / ("pkcheck" + std::to_string(status));
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments().string()
                          << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  fs::path arguments() const { return base_ / "arguments"; }
  std::string recordedArguments() const {
    std::ifstream in(arguments());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  qp::testing::TempFolder base_{"qp-polkit"};
};

TEST_F(PolkitAuthorityTest, AsksPolkitAboutTheCallerForTheOneKnownRight) {
  const struct {
    const char* name;
    std::string right;
    int pkcheckStatus;
    bool underPkexec;
    bool granted;
    // The last two rows use status 0, so a grant would follow if the script ran; false there must
    // come from the right itself.
    bool asked;
  } cases[] = {
      {"granted", "system.preferences", 0, false, true, true},
      {"granted to pkexec's caller", "system.preferences", 0, true, true, true},
      {"refused", "system.preferences", 1, false, false, true},
      {"dismissed", "system.preferences", 3, true, false, true},
      {"other right", "com.mycompany.myapplication.command2", 0, false, false, false},
      {"unknown right", "system.unknown", 0, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A record left by the preceding row would hide that this one asked nothing.
    fs::remove(arguments());
    c.underPkexec ? setenv("PKEXEC_UID", "1000", 1) : unsetenv("PKEXEC_UID");
    qp::PolkitAuthority authority(fakePkcheck(c.pkcheckStatus));
    EXPECT_EQ(authority.grants(c.right), c.granted);
    if (!c.asked) {
      EXPECT_FALSE(fs::exists(arguments()));
      continue;
    }
    const pid_t subject = c.underPkexec ? getppid() : getpid();
    // For process 4321 with start time 98765 and a getuid() of 1000, the process argument is
    // "4321,98765,1000".
    EXPECT_EQ(recordedArguments(), "--action-id\n" + std::string(qp::kWriteAllUsersSettingsAction) +
                                       "\n--process\n" + std::to_string(subject) + "," +
                                       startTimeOf(subject) + "," + std::to_string(getuid()) +
                                       "\n--allow-user-interaction\n");
  }
}

TEST_F(PolkitAuthorityTest, MissingCheckerRefuses) {
  qp::PolkitAuthority authority((base_ / "no-pkcheck").string());
  EXPECT_FALSE(authority.grants("system.preferences"));
}

}  // namespace
