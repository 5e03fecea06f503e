#include "server/central_store.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "common/database/schema.h"
#include "common/sync/job_record.h"
#include "common/sync/sync_text.h"
#include "common/sync/sync_time_stamp.h"
#include "server/job_fingerprint.h"

namespace qp::server {

CentralStore::CentralStore(std::filesystem::path file, std::chrono::milliseconds busyTimeout)
    : file_(std::move(file)), busyTimeout_(busyTimeout) {}

db::Connection* CentralStore::connection() {
  if (db_.isOpen()) return &db_;
  db::Connection opened(file_);
  if (!opened.isOpen()) {
    std::fprintf(stderr, "Can't open database: %s\n", opened.openError().c_str());
    return nullptr;
  }
  opened.setBusyTimeout(busyTimeout_);
  db_ = std::move(opened);
  return &db_;
}

void CentralStore::close() {
  db_.close();
  // A data version means something only to the connection that read it.
  idListVersion_.reset();
}

std::vector<bool> CentralStore::storeJobs(const std::vector<std::string_view>& records) {
  std::vector<bool> stored(records.size(), false);
  db::Connection* db = connection();
  if (!db || !db->exec("BEGIN IMMEDIATE;")) return stored;
  // Made at start; made here too when the file could not be opened then, or was made anew since.
  bool intact = createFingerprintTable(*db);
  try {
    for (std::size_t i = 0; intact && i < records.size(); ++i) {
      const std::optional<bool> result = storeInTransaction(*db, records[i]);
      intact = result.has_value();
      stored[i] = result.value_or(false);
    }
  } catch (const std::exception&) {
    // Out of memory for a record's columns: the batch fails like any other, and the transaction,
    // left open, would hold the write lock and refuse every later batch.
    intact = false;
  }
  if (intact && db->exec("COMMIT;")) return stored;
  db->exec("ROLLBACK;");
  return std::vector<bool>(records.size(), false);
}

std::optional<bool> CentralStore::storeInTransaction(db::Connection& db, std::string_view record) {
  const auto columns = sync::parseJobRecord(record);
  if (!columns) return false;
  if (!db.exec("SAVEPOINT upload;")) return std::nullopt;
  // The row is compared as stored, defaults and affinity applied, and taken back when it was
  // there already: an agent sends a row again when the "Okay" for it never reached it.
  const std::int64_t id = insert(db, *columns) ? db.lastInsertRowId() : 0;
  const std::optional<std::int64_t> fingerprint =
      id ? fingerprintOfJob(db, id) : std::optional<std::int64_t>();
  const std::optional<bool> twice =
      fingerprint ? sameJobStored(db, id, *fingerprint) : std::nullopt;
  if (twice == false) {
    if (!keepFingerprint(db, id, *fingerprint) || !db.exec("RELEASE upload;")) return std::nullopt;
    return true;
  }
  if (!db.exec("ROLLBACK TO upload;") || !db.exec("RELEASE upload;")) return std::nullopt;
  return twice == true;
}

bool CentralStore::insert(db::Connection& db, const sync::ParsedRecord& columns) {
  // Column names come from the fixed list (parseJobRecord gives its spellings); values are bound.
  std::string names, slots;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    names += i == 0 ? "" : ", ";
    names += columns[i].first;
    slots += i == 0 ? "?" : ", ?";
  }
  db::Statement insert(db, "INSERT INTO job (" + names + ") VALUES (" + slots + ");");
  if (!insert.ok()) return false;
  for (std::size_t i = 0; i < columns.size(); ++i)
    insert.bindText(static_cast<int>(i + 1), columns[i].second);
  return insert.run();
}

std::string CentralStore::changeTimeReply() {
  std::string line(sync::kNoChangeTimeLine);
  if (db::Connection* db = connection()) {
    db::Statement select(*db, "SELECT ids_changed_time_stamp FROM ids_timestamp LIMIT 1;");
    if (select.ok() && select.step() == db::Statement::Step::Row && !select.isNull(0))
      line = select.columnText(0);
  }
  return line + "\n";
}

std::shared_ptr<const quern::Bytes> CentralStore::idListReply() {
  db::Connection* db = connection();
  if (!db) return nullptr;
  // Taken before the list is read, so that a change committed in between is read next time.
  const std::optional<std::int64_t> version = db->dataVersion();
  if (!version) return nullptr;  // the list could not be read either
  if (idList_ && version == idListVersion_) return idList_;
  const std::optional<std::string> text = readIdList(*db);
  if (!text) return nullptr;
  // The same list read again, after another connection wrote something else or after the
  // connection was opened anew, keeps the buffer that peers may still hold.
  if (!idList_ || !std::equal(text->begin(), text->end(), idList_->begin(), idList_->end()))
    idList_ = std::make_shared<const quern::Bytes>(text->begin(), text->end());
  idListVersion_ = version;
  return idList_;
}

std::optional<std::string> CentralStore::readIdList(db::Connection& db) {
  db::Statement select(db, "SELECT txt FROM ids WHERE txt != '' ORDER BY txt ASC;");
  if (!select.ok()) return std::nullopt;
  std::vector<std::string> ids;
  for (;;) {
    switch (select.step()) {
      case db::Statement::Step::Row:
        ids.push_back(select.columnText(0));
        break;
      case db::Statement::Step::Done:
        return sync::encodeIdList(ids) + "\n";
      case db::Statement::Step::Error:
        return std::nullopt;
    }
  }
}

}  // namespace qp::server
