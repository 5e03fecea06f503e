/*
 * Runs StoreAgentPreferences against real preference files in a temporary folder, covering
 * defaults, precedence between the two files, and batch records. A test writes the machine-wide
 * file, the user's file or neither, then builds a PreferencesStore and reads through the
 * preferences object on top of it. Where a file changes after that, the test reloads the store or
 * builds a second one before it looks again.
 */
#include "agent/core/store_agent_preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "common/paths.h"
#include "common/preferences/property_list.h"

namespace qp::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Dict = PreferenceValue::Dictionary;
using Array = PreferenceValue::Array;

// Gives every test a fresh folder and points XDG_CONFIG_HOME into it, so that the settings of
// whoever runs the tests neither affect the results nor get overwritten.
class StoreAgentPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, which afterwards
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "qp-agent-prefs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    setenv("XDG_CONFIG_HOME", (base_ / "config").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset becomes unset again, not empty, since the environment outlives the
    // test.
    oldConfig_ ? setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(base_);
  }
  Paths paths() const { return Paths(base_ / "root"); }
  void writeAnyUser(const Dict& values) {
    ASSERT_TRUE(writePreferencesFile(paths().anyUserPreferencesFile(kAgentDomain), values, 0644));
  }
  void writeUser(const Dict& values) {
    ASSERT_TRUE(writePreferencesFile(paths().userPreferencesFile(kAgentDomain), values, 0600));
  }

  fs::path base_;
  std::optional<std::string> oldConfig_;
};

TEST_F(StoreAgentPreferencesTest, AbsentKeysReadAsTheirDefaults) {
  PreferencesStore store(std::string(kAgentDomain), paths());
  StoreAgentPreferences prefs(store);
  EXPECT_EQ(prefs.serverName(), std::nullopt);
  EXPECT_EQ(prefs.serverDomain(), std::nullopt);
  EXPECT_EQ(prefs.syncDelay(), 0);
  EXPECT_TRUE(prefs.nonTrackedDevices().empty());
  // No batch key gives nullopt; an array that holds no records gives an empty vector instead.
  EXPECT_EQ(prefs.batch(), std::nullopt);
  for (bool flag :
       {prefs.hideStatusMenu(), prefs.invertNonTrackedDevices(), prefs.silentBatch(),
        prefs.hideBatchControls(), prefs.billingIDAsPin(), prefs.idNotNull(), prefs.idExsists()}) {
    EXPECT_FALSE(flag);
  }
}

TEST_F(StoreAgentPreferencesTest, MachineWideValuesShowUnlessTheUserSetsTheKey) {
  writeAnyUser({{"serverName", "central"},
                {"serverDomain", "local."},
                {"syncDelay", 30},
                {"hideStatusMenu", true},
                {"invertNonTrackedDevices", true},
                {"silentBatch", true},
                {"hideBatchControls", true},
                {"billingIDAsPin", true},
                {"idNotNull", true},
                {"idExsists", true},
                {"nonTrackedDevices", Array{"Lab", 7, "Office"}}});
  // The user's value wins even when its type is wrong: the key then reads as absent.
  writeUser({{"syncDelay", 45.5}, {"idExsists", false}, {"serverDomain", 3}});
  PreferencesStore store(std::string(kAgentDomain), paths());
  StoreAgentPreferences prefs(store);
  EXPECT_EQ(prefs.serverName(), "central");
  // The user's 3 hides "local." before its type is looked at, so there is no falling back to the
  // machine-wide text.
  EXPECT_EQ(prefs.serverDomain(), std::nullopt);
  EXPECT_EQ(prefs.syncDelay(), 45.5);
  EXPECT_TRUE(prefs.hideStatusMenu());
  EXPECT_TRUE(prefs.invertNonTrackedDevices());
  EXPECT_TRUE(prefs.silentBatch());
  EXPECT_TRUE(prefs.hideBatchControls());
  EXPECT_TRUE(prefs.billingIDAsPin());
  EXPECT_TRUE(prefs.idNotNull());
  EXPECT_FALSE(prefs.idExsists());
  // The 7 is skipped on its own; the texts around it stay, in order.
  EXPECT_EQ(prefs.nonTrackedDevices(), (std::vector<std::string>{"Lab", "Office"}));
}

TEST_F(StoreAgentPreferencesTest, BatchRecordsRoundTripThroughTheUsersFile) {
  // The 250 ms make the loss of precision visible: 07:00:00.250 goes in and 07:00:00 comes back.
  auto expires = std::chrono::sys_days{std::chrono::year{2026} / 5 / 6} + 7h + 250ms;
  writeAnyUser({{"batch", Array{"not a record"}}});
  PreferencesStore store(std::string(kAgentDomain), paths());
  StoreAgentPreferences prefs(store);
  EXPECT_EQ(prefs.batch(), std::vector<BatchRecord>{});  // an array without records

  // The second record leaves out both optional fields, to show that they come back absent and not
  // as zero or an empty date.
  std::vector<BatchRecord> batch{{"Global", "X", expires, 10},
                                 {"Word", "O'Brien", std::nullopt, std::nullopt}};
  std::string error;
  ASSERT_TRUE(prefs.setBatch(batch, &error)) << error;

  // A second store has to get the records from disk, so the comparison can't be met by values the
  // first one still holds in memory.
  PreferencesStore reread(std::string(kAgentDomain), paths());
  auto stored = StoreAgentPreferences(reread).batch();
  ASSERT_TRUE(stored);
  batch[0].expires = std::chrono::floor<std::chrono::seconds>(expires);  // the file keeps seconds
  EXPECT_EQ(*stored, batch);
  // Only the user's own file was written.
  EXPECT_EQ(readPreferencesFile(paths().anyUserPreferencesFile(kAgentDomain)).at("batch"),
            PreferenceValue(Array{"not a record"}));
}

// A bad field costs only itself: the record with scope 5 keeps its ID, and 3.9 jobs are cut to 3.
// The bare 7 is no dictionary and yields no record, while the empty dictionary yields one with all
// fields absent.
TEST_F(StoreAgentPreferencesTest, BatchFieldsOfTheWrongTypeReadAsAbsent) {
  writeUser(
      {{"batch",
        Array{Dict{{"scope", 5}, {"id", "A"}, {"expires", "tomorrow"}, {"jobsRemanning", 3.9}}, 7,
              Dict{}}}});
  PreferencesStore store(std::string(kAgentDomain), paths());
  auto batch = StoreAgentPreferences(store).batch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch,
            (std::vector<BatchRecord>{{std::nullopt, "A", std::nullopt, 3},
                                      {std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
  writeUser({{"batch", "not an array"}});
  // The store was built before this second write, so it has to read the file again.
  store.reload();
  EXPECT_EQ(StoreAgentPreferences(store).batch(), std::nullopt);
}

}  // namespace
}  // namespace qp::agent
