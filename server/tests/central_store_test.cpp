#include "server/central_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/database/schema.h"
#include "server/job_fingerprint.h"

namespace qp::server {
namespace {

using namespace std::chrono_literals;

std::string text(const std::shared_ptr<const quern::Bytes>& reply) {
  return reply ? std::string(reply->begin(), reply->end()) : "(none)";
}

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

  std::int64_t jobCount() {
    db::Connection db(file());
    db::Statement count(db, "SELECT count(*) FROM job;");
    return count.step() == db::Statement::Step::Row ? count.columnInt(0) : -1;
  }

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
  EXPECT_EQ(store.idListReply(), nullptr);
  EXPECT_FALSE(store.storeJob("page_count=1"));
  EXPECT_EQ(store.changeTimeReply(), "00:00:00 16/07/1981 +0000\n");
  ASSERT_TRUE(console.exec("COMMIT;"));
  EXPECT_EQ(text(store.idListReply()), "\n");
  EXPECT_TRUE(store.storeJob("page_count=1"));
}

TEST_F(CentralStoreTest, AFileThatCannotBeOpenedIsReportedAndTriedAgain) {
  CentralStore store(folder_ / "missing" / "core.db");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(store.connection(), nullptr);
  EXPECT_EQ(store.idListReply(), nullptr);
  EXPECT_FALSE(store.storeJob("page_count=1"));
  EXPECT_EQ(store.changeTimeReply(), "00:00:00 16/07/1981 +0000\n");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors.find("Can't open database: "), 0u) << errors;
  std::filesystem::create_directories(folder_ / "missing");
  EXPECT_NE(store.connection(), nullptr);
}

// Every peer that has not read a long list yet holds it in full, so while the list stays the same
// every request shares one buffer. Whatever another program changes is seen at the next request,
// within the same second too (the change time counts seconds only) and in either journal mode.
TEST_F(CentralStoreTest, TheIdListReplyIsSharedWhileTheListStaysTheSame) {
  CentralStore store(file());
  db::Connection console(file());
  ASSERT_TRUE(console.exec("INSERT INTO ids (txt) VALUES ('b'), ('a,1');"));
  std::shared_ptr<const quern::Bytes> last = store.idListReply();
  ASSERT_EQ(text(last), "a&#44;1,b\n");
  const auto exec = [&](const char* sql) { return [&, sql] { ASSERT_TRUE(console.exec(sql)); }; };
  const struct {
    const char* what;
    std::function<void()> step;
    const char* list;
    bool shared;  // the buffer of the request before
  } steps[] = {
      {"nothing", [] {}, "a&#44;1,b\n", true},
      {"a job stored by the server", [&] { ASSERT_TRUE(store.storeJob("page_count=1")); },
       "a&#44;1,b\n", true},
      {"a job stored by another program", exec("INSERT INTO job (page_count) VALUES (2);"),
       "a&#44;1,b\n", true},
      {"the connection opened anew", [&] { store.close(); }, "a&#44;1,b\n", true},
      {"an empty ID added", exec("INSERT INTO ids (txt) VALUES ('');"), "a&#44;1,b\n", true},
      {"an ID added", exec("INSERT INTO ids (txt) VALUES ('c');"), "a&#44;1,b,c\n", false},
      {"an ID changed", exec("UPDATE ids SET txt = 'd' WHERE txt = 'c';"), "a&#44;1,b,d\n", false},
      {"an ID removed", exec("DELETE FROM ids WHERE txt = 'd';"), "a&#44;1,b\n", false},
      {"the file in WAL mode", exec("PRAGMA journal_mode=WAL;"), "a&#44;1,b\n", true},
      {"an ID added in WAL mode", exec("INSERT INTO ids (txt) VALUES ('e');"), "a&#44;1,b,e\n",
       false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.step();
    const std::shared_ptr<const quern::Bytes> reply = store.idListReply();
    EXPECT_EQ(text(reply), s.list);
    EXPECT_EQ(reply == last, s.shared);
    last = reply;
  }
}

// An agent uploads a row again when the "Okay" for it was lost. Such a row is acknowledged and not
// stored twice; a row that differs in any one column is another job and is stored.
TEST_F(CentralStoreTest, ARowIdenticalToAStoredOneIsAcknowledgedButNotStoredAgain) {
  std::vector<std::pair<std::string, std::string>> row;
  for (const std::string_view column : db::kJobColumns)
    row.emplace_back(column, column == "job_time_stamp" ? "2015-03-01 09:00:00 +0000" : "7");
  const auto record = [](const auto& columns) {
    std::string text;
    for (const auto& [column, value] : columns)
      text += (text.empty() ? "" : ",") + column + "=" + value;
    return text;
  };
  CentralStore store(file());
  ASSERT_TRUE(store.storeJob(record(row)));
  EXPECT_TRUE(store.storeJob(record(row)));
  EXPECT_EQ(jobCount(), 1);
  for (auto& [column, value] : row) {
    SCOPED_TRACE(column);
    const std::string kept = value;
    value = column == "job_time_stamp" ? "2015-03-01 09:00:01 +0000" : "8";
    const std::int64_t before = jobCount();
    EXPECT_TRUE(store.storeJob(record(row)));
    EXPECT_EQ(jobCount(), before + 1);
    value = kept;
  }

  // Compared as stored: a column left out takes its default, a number sent as text is a number.
  const struct {
    const char* first;
    const char* second;
    bool secondStored;
  } cases[] = {
      {"page_count=3", "page_count=3", false},
      {"page_count=4", "page_count=4.0,duplex=0", false},
      {"page_count=5", "page_count=5,duplex=", true},
      {"page_count=6,media=A4", "page_count=6", true},
      {"page_size_width=595", "page_size_width=595.0", false},
      {"page_size_width=0", "page_size_width=-0.0", false},
      {"page_size_width=0.5", "page_size_width=0.50", false},
      {"page_size_width=0.5", "page_size_width=0.25", true},
      {"document_name=5", "document_name=5.0", true},
      {"document_name=", "page_count=7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    ASSERT_TRUE(store.storeJob(c.first));
    const std::int64_t before = jobCount();
    EXPECT_TRUE(store.storeJob(c.second));
    EXPECT_EQ(jobCount(), before + (c.secondStored ? 1 : 0));
  }
}

// Uploads that arrive together share one commit, and each gets its own answer: a record that is
// not acceptable is refused alone, and a row already stored, before the batch or earlier in it,
// counts as stored without a second row.
TEST_F(CentralStoreTest, UploadsStoredTogetherAreAnsweredEachOnItsOwn) {
  CentralStore store(file());
  ASSERT_TRUE(store.storeJob("cups_job_id=1,page_count=3"));
  const struct {
    const char* record;
    bool stored;
  } batch[] = {
      {"cups_job_id=2,page_count=3", true},
      {"no_such_column=1", false},
      {"cups_job_id=1,page_count=3", true},  // stored before the batch
      {"cups_job_id=3,page_count=3", true},
      {"cups_job_id=2,page_count=3", true},  // stored earlier in the batch
      {"", false},
  };
  std::vector<std::string_view> records;
  for (const auto& upload : batch) records.push_back(upload.record);
  const std::vector<bool> stored = store.storeJobs(records);
  ASSERT_EQ(stored.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(batch[i].record);
    EXPECT_EQ(stored[i], batch[i].stored);
  }
  EXPECT_EQ(jobCount(), 3);

  // A database another program holds locked refuses the whole batch, and stores none of it.
  db::Connection holder(file());
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE;"));
  CentralStore blocked(file(), 50ms);
  EXPECT_EQ(blocked.storeJobs({"cups_job_id=4", "cups_job_id=5"}), std::vector<bool>(2, false));
  ASSERT_TRUE(holder.exec("ROLLBACK;"));
  EXPECT_EQ(jobCount(), 3);
}

// Rows that share host, CUPS job id and time stamp, as a peer may upload by the thousand: an upload
// costs the database the same work however many of them are stored.
TEST_F(CentralStoreTest, AnUploadCostsTheSameWhateverRowsShareItsKey) {
  CentralStore store(file());
  const auto sameKey = [](int n) {
    return "host_name=h,cups_job_id=1,job_time_stamp=2015-03-01 09:00:00 +0000,document_name=" +
           std::to_string(n);
  };
  // The virtual machine's instructions that one upload runs, in thousands.
  const auto costOfUpload = [&](int n) {
    int thousands = 0;
    sqlite3_progress_handler(
        store.connection()->handle(), 1000,
        [](void* count) {
          ++*static_cast<int*>(count);
          return 0;
        },
        &thousands);
    EXPECT_TRUE(store.storeJob(sameKey(n)));
    sqlite3_progress_handler(store.connection()->handle(), 0, nullptr, nullptr);
    return thousands;
  };
  const auto storeMore = [&](int from, int to) {
    std::vector<std::string> records;
    for (int n = from; n < to; ++n) records.push_back(sameKey(n));
    const std::vector<std::string_view> batch(records.begin(), records.end());
    const std::vector<bool> stored = store.storeJobs(batch);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), true), to - from);
  };
  storeMore(0, 100);
  const int few = costOfUpload(100'000);
  storeMore(100, 5'000);
  const int many = costOfUpload(100'001);
  EXPECT_LE(many, few + 2) << "thousands of instructions with 100 and 5,000 rows of the key";
  EXPECT_TRUE(store.storeJob(sameKey(17)));  // stored already: not again
  EXPECT_EQ(jobCount(), 5'002);
}

// A database from before fingerprints, or rows another program stored: the start takes the
// fingerprints of rows that have none and drops those of rows that are gone, so that a row
// uploaded again is still found.
TEST_F(CentralStoreTest, RowsWithoutFingerprintsGetThemAtStart) {
  {
    db::Connection before(file());
    ASSERT_TRUE(before.exec(
        "INSERT INTO job (page_count, document_name) VALUES (1, 'a'), (2, 'b'), (3, 'c');"
        "CREATE INDEX job_upload ON job (host_name, cups_job_id, job_time_stamp);"));
  }
  {
    CentralStore store(file());
    EXPECT_TRUE(store.storeJob("page_count=1,document_name=a"));
    EXPECT_EQ(jobCount(), 4) << "a row without a fingerprint is not found";
    ASSERT_TRUE(store.connection()->exec("DELETE FROM job WHERE id = 4;"));
  }
  // Taken where none are kept yet (the index made after them), then beside those kept.
  const auto prepareAndCheck = [&](const char* expected) {
    SCOPED_TRACE(expected);
    db::Connection db(file());
    prepareJobFingerprints(db);
    db::Statement kept(db, "SELECT group_concat(job_id) FROM job_fingerprint ORDER BY job_id;");
    ASSERT_EQ(kept.step(), db::Statement::Step::Row);
    EXPECT_EQ(kept.columnText(0), expected);
    db::Statement indexes(
        db,
        "SELECT group_concat(name) FROM sqlite_master WHERE tbl_name LIKE 'job%' AND type = "
        "'index';");
    ASSERT_EQ(indexes.step(), db::Statement::Step::Row);
    EXPECT_EQ(indexes.columnText(0), "job_fingerprint_value") << "job_upload goes";
  };
  prepareAndCheck("1,2,3");
  ASSERT_TRUE(db::Connection(file()).exec("INSERT INTO job (page_count) VALUES (4);"));
  prepareAndCheck("1,2,3,5");

  CentralStore store(file());
  for (const char* record :
       {"page_count=1,document_name=a", "page_count=3,document_name=c", "page_count=2"}) {
    SCOPED_TRACE(record);
    EXPECT_TRUE(store.storeJob(record));
  }
  EXPECT_EQ(jobCount(), 5);
}

}  // namespace
}  // namespace qp::server
