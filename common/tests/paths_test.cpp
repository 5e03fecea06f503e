/*
 * Checks the paths built from a root folder and those built from the user's environment. The first
 * test passes a root and expects it in front of each system location, the socket's /tmp included.
 * The second sets HOME and the XDG variables through scoped guards, so each block sees its own
 * environment and the previous one returns afterwards.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the setenv or unsetenv that follows may invalidate the
    // pointer from getenv. had_ tells a variable that was set but empty from one that was unset.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(Paths, SystemLocationsHangBelowTheRoot) {
  qp::Paths paths("/tmp/r");
  EXPECT_EQ(paths.centralDatabase(), "/tmp/r/var/lib/quirePad/core.db");
  EXPECT_EQ(paths.ppdFolder(), "/tmp/r/etc/cups/ppd");
  EXPECT_EQ(paths.installedFilter(), "/tmp/r/usr/lib/cups/filter/qpfilter");
  EXPECT_EQ(paths.filterSource(), "/tmp/r/opt/K7Folioware/qpfilter");
  EXPECT_EQ(paths.legacyAgentLoginItem(), "/tmp/r/opt/K7Folioware/quirePad.app");
  EXPECT_EQ(paths.cupsMimeFolder(), "/tmp/r/usr/share/cups/mime");
  EXPECT_EQ(paths.anyUserPreferencesFile(qp::kAgentDomain),
            "/tmp/r/etc/xdg/quirePad/com.k7foundry.folioware.quirePad.plist");
  EXPECT_EQ(paths.agentSocket("ann"), "/tmp/r/tmp/com.k7foundry.folioware.quirePad.socket.ann");
  EXPECT_EQ(qp::Paths::system().agentSocket("ann"),
            "/tmp/com.k7foundry.folioware.quirePad.socket.ann");
}

TEST(Paths, UserLocationsFollowXdgVariablesThenHome) {
  ScopedEnv home("HOME", "/home/ann");
  {
    // A null value removes the variable, so the expected paths come from HOME.
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(qp::Paths::system().userDatabase(), "/home/ann/.local/share/quirePad/core.db");
    EXPECT_EQ(qp::Paths::system().userAutostartFolder(), "/home/ann/.config/autostart");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "/x/data");
    // A relative value counts as unset, so the preferences path below falls back to
    // /home/ann/.config.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(qp::Paths::system().userDataFolder(), "/x/data/quirePad");
    EXPECT_EQ(qp::Paths::system().userPreferencesFile(qp::kManagerDomain),
              "/home/ann/.config/quirePad/com.k7foundry.folioware.quirePadManager.plist");
  }
}

}  // namespace
