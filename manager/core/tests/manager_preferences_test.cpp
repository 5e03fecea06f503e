#include "manager/core/manager_preferences.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/paths.h"
#include "manager/core/database_check.h"
#include "manager/core/tests/job_database.h"
#include "testing/scoped_config_home.h"

namespace qp::manager {
namespace {

using testing::TempFolder;

// A preferences file of its own in a temporary XDG_CONFIG_HOME.
class ManagerPreferencesTest : public ::testing::Test {
 protected:
  PreferencesStore store() {
    return PreferencesStore(std::string(kManagerDomain), Paths(folder_.path() / "root"));
  }

  TempFolder folder_;
  qp::testing::ScopedConfigHome configHome_{folder_.path() / "config"};
};

TEST_F(ManagerPreferencesTest, DefaultListsAreStoredOnceAndAnEmptySetStaysEmpty) {
  auto first = store();
  StoredManagerPreferences preferences(first);
  std::vector<SmartList> lists = loadSmartLists(preferences);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].name, "Today");
  EXPECT_EQ(lists[1].name, "This Month");
  EXPECT_EQ(lists[2].name, "Last Month");
  EXPECT_EQ(lists[2].criteria[0].op, "lastMonth");

  auto second = store();
  StoredManagerPreferences reread(second);
  EXPECT_EQ(reread.smartListSet(), lists);

  ASSERT_TRUE(reread.setSmartListSet({}));
  auto third = store();
  StoredManagerPreferences empty(third);
  EXPECT_TRUE(loadSmartLists(empty).empty());
}

TEST_F(ManagerPreferencesTest, SmartListsRoundTripWithEveryKey) {
  SmartList list = newSmartList();
  Criterion dated{"job_time_stamp", ">="};
  dated.date = Instant{1709645400};
  Criterion typed{"job_time_stamp", "<"};
  typed.date = std::string("2024-03-01");
  list.criteria.push_back(dated);
  list.criteria.push_back(typed);
  list.criteria.push_back(Criterion{"job_time_stamp", "past", "3", "days"});
  SmartList unnamed{std::nullopt, "any"};

  auto first = store();
  StoredManagerPreferences preferences(first);
  ASSERT_TRUE(preferences.setSmartListSet({list, unnamed}));
  ASSERT_TRUE(preferences.setDbPath("/var/lib/quirePad/core.db"));
  auto second = store();
  StoredManagerPreferences reread(second);
  EXPECT_EQ(reread.smartListSet(), (std::vector<SmartList>{list, unnamed}));
  EXPECT_EQ(reread.dbPath(), "/var/lib/quirePad/core.db");

  // Entries and keys of the wrong type are passed over.
  PreferenceValue::Array stored = {
      PreferenceValue("not a list"),
      PreferenceValue::Dictionary{
          {"name", 7},
          {"type", "all"},
          {"criteria", PreferenceValue::Array{"x", PreferenceValue::Dictionary{
                                                       {"field", "colour"}, {"operator", true}}}}}};
  ASSERT_TRUE(second.set("smartListSet", stored));
  auto lists = reread.smartListSet();
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 1u);
  EXPECT_EQ((*lists)[0].name, std::nullopt);
  ASSERT_EQ((*lists)[0].criteria.size(), 1u);
  EXPECT_EQ((*lists)[0].criteria[0], (Criterion{"colour", std::nullopt}));
}

TEST_F(ManagerPreferencesTest, ExportDelimiterIsCommaUnlessSomethingElseIsStored) {
  auto file = store();
  StoredManagerPreferences preferences(file);
  EXPECT_EQ(exportDelimiterOf(preferences), ",");
  preferences.setExportDelimiter("\t");
  EXPECT_EQ(exportDelimiterOf(preferences), "\t");
  preferences.setExportDelimiter(";");
  EXPECT_EQ(exportDelimiterOf(preferences), "\t");
  preferences.setExportDelimiter(",");
  EXPECT_EQ(exportDelimiterOf(preferences), ",");
}

TEST(SmartListSetTest, AddAndRemoveKeepASensibleSelection) {
  std::vector<SmartList> lists = defaultSmartLists();
  EXPECT_EQ(addSmartList(lists), 3u);
  EXPECT_TRUE(lists[3].isNew);
  EXPECT_EQ(removeSmartList(lists, 1), 1u);  // the next list moves up into the place
  EXPECT_EQ(lists[1].name, "Last Month");
  EXPECT_EQ(removeSmartList(lists, 2), 1u);  // the last one: its predecessor
  EXPECT_EQ(removeSmartList(lists, 5), std::nullopt);
  EXPECT_EQ(removeSmartList(lists, 0), 0u);
  EXPECT_EQ(removeSmartList(lists, 0), std::nullopt);  // none left
  EXPECT_TRUE(lists.empty());
}

TEST(DatabaseCheckTest, CreatesTheSchemaAndTheTimeStampIndex) {
  TempFolder folder;
  auto file = folder.path() / "core.db";
  ASSERT_TRUE(verifyDB(file).usable());
  ASSERT_TRUE(verifyDB(file).usable());  // a second check changes nothing
  db::Connection db(file);
  db::Statement plan(db,
                     "EXPLAIN QUERY PLAN SELECT count(*) FROM job WHERE job_time_stamp >= "
                     "'2024-01-01 00:00:00 +0000';");
  ASSERT_EQ(plan.step(), db::Statement::Step::Row);
  EXPECT_NE(plan.columnText(3).find("job_time_stamp_index"), std::string::npos);
  EXPECT_EQ(verifyDB(folder.path() / "missing" / "core.db").problem,
            DatabaseCheck::Problem::NotADatabase);
}

// A database that another writer holds is busy, not broken: it cannot be read while the writer
// holds it exclusively, can be read (and is not read-only) while it only reserves it, and is
// usable again once it lets go.
TEST(DatabaseCheckTest, ADatabaseAnotherWriterHoldsIsBusyNotBroken) {
  TempFolder folder;
  const auto file = folder.path() / "core.db";
  ASSERT_TRUE(verifyDB(file).usable());
  db::Connection writer(file);
  ASSERT_TRUE(writer.exec("BEGIN EXCLUSIVE TRANSACTION;"));
  const DatabaseCheck held = verifyDB(file);
  EXPECT_EQ(held.problem, DatabaseCheck::Problem::Busy);
  EXPECT_EQ(held.reason, "database is locked");
  ASSERT_TRUE(writer.exec("COMMIT;"));
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE TRANSACTION;"));
  const DatabaseCheck reserved = verifyDB(file);
  EXPECT_TRUE(reserved.usable());
  EXPECT_FALSE(reserved.readOnly);
  ASSERT_TRUE(writer.exec("COMMIT;"));
  EXPECT_TRUE(verifyDB(file).usable());
}

TEST(DatabaseCheckTest, FilesTheConsoleCannotWorkOnAreReportedAndLeftAsTheyWere) {
  TempFolder folder;
  const auto text = folder.path() / "notes.db";
  std::ofstream(text) << "Shopping list: paper, toner, staples\n";
  const auto old = folder.path() / "old.db";
  {
    db::Connection db(old);
    ASSERT_TRUE(
        db.exec("CREATE TABLE job (id INTEGER PRIMARY KEY, cups_job_id TEXT, page_count INTEGER, "
                "copy_count INTEGER, job_time_stamp TEXT, billing_id TEXT, document_name TEXT);"
                "INSERT INTO job (billing_id) VALUES ('ACME');"));
  }
  const auto before = [&](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string textBefore = before(text), oldBefore = before(old);

  const DatabaseCheck notes = verifyDB(text);
  EXPECT_EQ(notes.problem, DatabaseCheck::Problem::NotADatabase);
  EXPECT_EQ(notes.reason, "file is not a database");
  const DatabaseCheck older = verifyDB(old);
  EXPECT_EQ(older.problem, DatabaseCheck::Problem::MissingJobColumns);
  EXPECT_EQ(older.missingColumns,
            (std::vector<std::string>{"page_size_height", "page_size_width", "colour", "duplex",
                                      "device_uri", "media", "media_type", "device_name",
                                      "login_name", "host_name", "app_name"}));
  EXPECT_EQ(verifyDB(folder.path()).problem, DatabaseCheck::Problem::NotADatabase);
  EXPECT_EQ(before(text), textBefore);
  EXPECT_EQ(before(old), oldBefore);  // no table or index added
}

}  // namespace
}  // namespace qp::manager
