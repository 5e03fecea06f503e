#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "agent/core/qp_combo_box_data_source.h"
#include "agent/core/user_database.h"
#include "common/database/connection.h"

namespace qp::agent {
namespace {

class BillingIdSourceTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("qp_ids_" + std::to_string(getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    std::filesystem::remove(file_);
    prepareUserDatabase(file_);
  }
  void TearDown() override { std::filesystem::remove(file_); }
  std::filesystem::path file_;
};

TEST_F(BillingIdSourceTest, ListIsOrderedWithoutCaseAndCompletionFollowsByteOrder) {
  QPComboBoxDataSource ids(file_);
  for (const char* id : {"abc", "Abd", "b'q", "zz"}) ASSERT_TRUE(ids.addID(id));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ids.addID("abc"));  // unique
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SQL error: UNIQUE constraint failed: ids.txt\n");

  EXPECT_EQ(ids.numberOfItems(), 4);
  const char* order[] = {"abc", "Abd", "b'q", "zz"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ids.objectValueForItemAtIndex(i), order[i]);
    EXPECT_EQ(ids.indexOfItemWithStringValue(order[i]), static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(ids.objectValueForItemAtIndex(4), std::nullopt);
  EXPECT_EQ(ids.indexOfItemWithStringValue("ABC"), QPComboBoxDataSource::kNotFound);

  const struct {
    const char* typed;
    std::optional<std::string> completed;
  } cases[] = {
      {"a", "Abd"},  // capitals first in byte order
      {"AB", "Abd"},      {"abc", "abc"},
      {"b'", "b'q"},      {"q", "q"},  // nothing begins with it: the text itself
      {"_b", "Abd"},                   // a typed "_" is a wildcard
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ids.completedString(c.typed), c.completed) << c.typed;
}

TEST_F(BillingIdSourceTest, LongTextsAreLookedUpByTheirFirst99Characters) {
  QPComboBoxDataSource ids(file_);
  std::string prefix99(99, 'p');
  ASSERT_TRUE(ids.addID(prefix99));
  ASSERT_TRUE(ids.addID(std::string(100, 'q')));
  EXPECT_EQ(ids.indexOfItemWithStringValue(prefix99 + std::string(21, 'x')), 0u);  // 120
  EXPECT_EQ(ids.indexOfItemWithStringValue(prefix99 + "x"), QPComboBoxDataSource::kNotFound);
  EXPECT_EQ(ids.indexOfItemWithStringValue(std::string(100, 'q')), 1u);  // 100 stays whole
  EXPECT_EQ(ids.completedString(prefix99 + std::string(21, 'x')), prefix99);
  // The agent's own check compares the whole ID.
  EXPECT_FALSE(ids.containsID(prefix99 + std::string(21, 'x')));
  EXPECT_TRUE(ids.containsID(prefix99));
  // Characters, not bytes: 101 two-byte characters are cut to 99 of them.
  std::string accented;
  for (int i = 0; i < 101; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(cutCharacters(accented, 101, 99), accented.substr(0, 198));
  EXPECT_EQ(cutCharacters(accented.substr(0, 200), 101, 99), accented.substr(0, 200));
}

// The controller checks IDs on its own connection while dialogs, the sync client and the console
// change the list on theirs: every answer must follow their writes, in either journal mode.
TEST_F(BillingIdSourceTest, ContainsIdFollowsEveryWriteOfOtherConnections) {
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    std::filesystem::remove(file_);
    prepareUserDatabase(file_);
    db::Connection other(file_);
    ASSERT_TRUE(other.exec((std::string("PRAGMA journal_mode=") + journal + ";").c_str()));
    QPComboBoxDataSource ids(file_);
    struct Step {
      const char* sql;  // run on the other connection first, when set
      const char* id;
      bool listed;
    };
    const Step steps[] = {
        {nullptr, "A-1", false},
        {nullptr, "A-1", false},  // asked again with nothing written
        {"INSERT INTO ids (txt) VALUES ('A-1');", "A-1", true},
        {nullptr, "A-1", true},
        {nullptr, "A-2", false},
        {"UPDATE ids SET txt = 'A-2' WHERE txt = 'A-1';", "A-1", false},
        {nullptr, "A-2", true},
        {"DELETE FROM ids;", "A-2", false},
    };
    for (const Step& step : steps) {
      if (step.sql) {
        ASSERT_TRUE(other.exec(step.sql));
      }
      EXPECT_EQ(ids.containsID(step.id), step.listed)
          << step.id << " after " << (step.sql ? step.sql : "");
    }
    ASSERT_TRUE(ids.addID("A-3"));  // its own writes as well
    EXPECT_TRUE(ids.containsID("A-3"));
  }
  std::filesystem::remove(file_.string() + "-wal");
  std::filesystem::remove(file_.string() + "-shm");
}

TEST_F(BillingIdSourceTest, DatabaseThatCannotBeOpenedReadsAsAnEmptyList) {
  testing::internal::CaptureStderr();
  QPComboBoxDataSource ids("/nonexistent/folder/core.db");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Can't open database: unable to open database file\n"
            "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
  EXPECT_FALSE(ids.isOpen());
  EXPECT_EQ(ids.numberOfItems(), 0);
  EXPECT_EQ(ids.objectValueForItemAtIndex(0), std::nullopt);
  EXPECT_EQ(ids.indexOfItemWithStringValue("a"), QPComboBoxDataSource::kNotFound);
  EXPECT_EQ(ids.completedString("a"), "a");
  EXPECT_FALSE(ids.containsID("a"));
  EXPECT_FALSE(ids.addID("a"));
}

TEST_F(BillingIdSourceTest, FileWithoutTheTableReportsSqlErrors) {
  std::filesystem::path empty = file_.string() + ".empty";
  std::filesystem::remove(empty);
  QPComboBoxDataSource ids(empty);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ids.numberOfItems(), 0);
  EXPECT_FALSE(ids.addID("a"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "SQL error: no such table: ids\nSQL error: no such table: ids\n");
  std::filesystem::remove(empty);
}

}  // namespace
}  // namespace qp::agent
