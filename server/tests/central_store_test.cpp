#include "server/central_store.h"

#include <gtest/gtest.h>

#include "common/database/schema.h"

namespace qp::server {
namespace {

using namespace std::chrono_literals;

class CentralStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qp-store.XXXXXX";
    folder_ = ::mkdtemp(pattern);
    db::Connection db(file());
    db::createTablesIfMissing(db.handle());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path file() const { return folder_ / "core.db"; }

  std::filesystem::path folder_;
};

TEST_F(CentralStoreTest, ANullChangeTimeReadsAsNone) {
  CentralStore store(file());
  store.connection()->exec("UPDATE ids_timestamp SET ids_changed_time_stamp = NULL;");
  EXPECT_EQ(store.changeTimeReply(), "00:00:00 16/07/1981 +0000\n");
}

TEST_F(CentralStoreTest, WaitsForALockedDatabaseOnlyUpToItsBusyTimeout) {
  CentralStore store(file(), 200ms);
  db::Connection console(file());
  ASSERT_TRUE(console.exec("BEGIN EXCLUSIVE;"));
  EXPECT_EQ(store.idListReply(), std::nullopt);
  EXPECT_FALSE(store.storeJob("page_count=1"));
  EXPECT_EQ(store.changeTimeReply(), "00:00:00 16/07/1981 +0000\n");
  ASSERT_TRUE(console.exec("COMMIT;"));
  EXPECT_EQ(store.idListReply(), "\n");
  EXPECT_TRUE(store.storeJob("page_count=1"));
}

TEST_F(CentralStoreTest, AFileThatCannotBeOpenedIsReportedAndTriedAgain) {
  CentralStore store(folder_ / "missing" / "core.db");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store.connection(), nullptr);
  EXPECT_EQ(store.idListReply(), std::nullopt);
  EXPECT_FALSE(store.storeJob("page_count=1"));
  EXPECT_EQ(store.changeTimeReply(), "00:00:00 16/07/1981 +0000\n");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("Can't open database: "), 0u) << errors;
  std::filesystem::create_directories(folder_ / "missing");
  EXPECT_NE(store.connection(), nullptr);
}

}  // namespace
}  // namespace qp::server
