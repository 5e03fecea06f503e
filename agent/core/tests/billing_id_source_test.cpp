#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "agent/core/qp_combo_box_data_source.h"
#include "agent/core/user_database.h"
#include "common/database/connection.h"
#include "testing/statement_counter.h"

namespace qp::agent {
namespace {

class BillingIdSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() /
            ("qp_ids_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    std::filesystem::remove(file_);
    prepareUserDatabase(file_);
  }
  void TearDown() override {
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(file_.string() + suffix);
  }
  // The file made anew in `journal` mode, and a connection of another holder of it.
  db::Connection otherConnectionIn(const char* journal) {
    std::filesystem::remove(file_);
    prepareUserDatabase(file_);
    db::Connection other(file_);
    EXPECT_TRUE(other.exec((std::string("PRAGMA journal_mode=") + journal + ";").c_str()));
    return other;
  }
  std::filesystem::path file_;
};

TEST_F(BillingIdSourceTest, ListIsOrderedWithoutCaseAndCompletionFollowsByteOrder) {
  QPComboBoxDataSource ids(file_);
  for (const char* id : {"abc", "Abd", "b'q", "zz"}) ASSERT_TRUE(ids.addID(id));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ids.addID("abc"));  // unique
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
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
    db::Connection other = otherConnectionIn(journal);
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
}

// Every row as a combo box reads them: the count, then each row (Qt asks for the count again
// with every index it makes).
std::vector<std::string> listAsShown(QPComboBoxDataSource& ids) {
  std::vector<std::string> shown;
  for (std::int32_t row = 0; row < ids.numberOfItems(); ++row)
    shown.push_back(ids.objectValueForItemAtIndex(row).value_or("<missing>"));
  return shown;
}

// A dialog's list is read once however many rows it shows, and read again, in the same order,
// after any connection writes, in either journal mode.
TEST_F(BillingIdSourceTest, ListIsReadOnceUntilAConnectionWrites) {
  using List = std::vector<std::string>;
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    db::Connection other = otherConnectionIn(journal);
    ASSERT_TRUE(other.exec("BEGIN;"));
    for (int i = 0; i < 200; ++i) {
      db::Statement insert(other, "INSERT INTO ids (txt) VALUES (?1);");
      ASSERT_TRUE(insert.bindText(1, "m-" + std::to_string(1000 + i)).run());
    }
    ASSERT_TRUE(
        other.exec("INSERT INTO ids (txt) VALUES ('b-2'); INSERT INTO ids (txt) VALUES "
                   "('A-1'); INSERT INTO ids (txt) VALUES ('z-3'); COMMIT;"));
    qp::testing::StatementCounter reads({"FROM ids", "ORDER BY"});
    QPComboBoxDataSource ids(file_);
    struct Step {
      const char* sql;   // run on the other connection first, when set
      List first, last;  // the list's first and last rows
      int count;
    };
    const Step steps[] = {
        {nullptr, {"A-1", "b-2", "m-1000"}, {"m-1199", "z-3"}, 203},
        {nullptr, {"A-1", "b-2", "m-1000"}, {"m-1199", "z-3"}, 203},  // nothing written
        {"INSERT INTO ids (txt) VALUES ('a-0');", {"a-0", "A-1", "b-2"}, {"m-1199", "z-3"}, 204},
        {"UPDATE ids SET txt = 'Z-4' WHERE txt = 'b-2';",
         {"a-0", "A-1", "m-1000"},
         {"z-3", "Z-4"},
         204},
        {"DELETE FROM ids WHERE txt LIKE 'm-%';", {"a-0", "A-1", "z-3", "Z-4"}, {}, 4},
    };
    int expectedReads = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.sql ? step.sql : "nothing written");
      if (step.sql) {
        ASSERT_TRUE(other.exec(step.sql));
      }
      if (step.sql || expectedReads == 0) ++expectedReads;
      const List shown = listAsShown(ids);
      ASSERT_EQ(shown.size(), static_cast<std::size_t>(step.count));
      EXPECT_EQ(List(shown.begin(), shown.begin() + static_cast<long>(step.first.size())),
                step.first);
      EXPECT_EQ(List(shown.end() - static_cast<long>(step.last.size()), shown.end()), step.last);
      EXPECT_EQ(reads.count(), expectedReads);
    }
    // Its own writes as well: the new ID is shown at once.
    ASSERT_TRUE(ids.addID("c-5"));
    EXPECT_EQ(listAsShown(ids), (List{"a-0", "A-1", "c-5", "z-3", "Z-4"}));
    EXPECT_EQ(reads.count(), expectedReads + 1);
  }
}

TEST_F(BillingIdSourceTest, DatabaseThatCannotBeOpenedReadsAsAnEmptyList) {
  ::testing::internal::CaptureStderr();
  QPComboBoxDataSource ids("/nonexistent/folder/core.db");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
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
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ids.numberOfItems(), 0);
  EXPECT_FALSE(ids.addID("a"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "SQL error: no such table: ids\nSQL error: no such table: ids\n");
  std::filesystem::remove(empty);
}

}  // namespace
}  // namespace qp::agent
