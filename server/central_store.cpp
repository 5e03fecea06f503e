#include "server/central_store.h"

#include <cstdio>
#include <vector>

#include "common/sync/job_record.h"
#include "common/sync/sync_text.h"
#include "common/sync/sync_time_stamp.h"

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

bool CentralStore::storeJob(std::string_view record) {
  const auto columns = sync::parseJobRecord(record);
  if (!columns) return false;
  db::Connection* db = connection();
  if (!db) return false;
  // Column names come from the fixed list (parseJobRecord gives its spellings); values are bound.
  std::string names, slots;
  for (std::size_t i = 0; i < columns->size(); ++i) {
    if (i > 0) names += ", ", slots += ", ";
    names += (*columns)[i].first;
    slots += "?" + std::to_string(i + 1);
  }
  db::Statement insert(*db, "INSERT INTO job (" + names + ") VALUES (" + slots + ");");
  if (!insert.ok()) return false;
  for (std::size_t i = 0; i < columns->size(); ++i)
    insert.bindText(static_cast<int>(i + 1), (*columns)[i].second);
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

std::optional<std::string> CentralStore::idListReply() {
  db::Connection* db = connection();
  if (!db) return std::nullopt;
  db::Statement select(*db, "SELECT txt FROM ids WHERE txt != '' ORDER BY txt ASC;");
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
