// The central database as the server's requests see it: one shared connection, opened when a
// request first needs it and closed when the last agent has gone. Used on the main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/database/connection.h"
#include "common/sync/job_record.h"
#include "socket/quern_packets.h"

namespace qp::server {

class CentralStore {
 public:
  // How long a request waits for a database that another program (the console) has locked. It
  // stays well below the agents' 5 s reply time-out, so that they get an answer.
  static constexpr std::chrono::milliseconds kBusyTimeout{3000};

  explicit CentralStore(std::filesystem::path file,
                        std::chrono::milliseconds busyTimeout = kBusyTimeout);

  // The shared connection, opened on first use; nullptr when the file cannot be opened, after
  // writing "Can't open database: %s\n" to standard error. The next call tries again.
  db::Connection* connection();
  bool isOpen() const { return db_.isOpen(); }
  void close();

  // Stores uploaded job records (each the text after "put_job ") in one transaction and says for
  // each whether it is stored: false when the record is not acceptable or its insert fails, which
  // takes back that row alone, and for every record when the transaction cannot begin or commit.
  // A row identical in every column to one stored already, in the batch or before it, counts as
  // stored and is not stored again; it is found by its fingerprint (job_fingerprint.h), at a cost
  // that does not grow with the table. Every commit waits for the disk, so the uploads that came
  // meanwhile are best stored together.
  std::vector<bool> storeJobs(const std::vector<std::string_view>& records);
  bool storeJob(std::string_view record) { return storeJobs({record}).front(); }

  // The reply to "get_ids_timestamp", LF included: the stored change time of the billing-ID list,
  // or the 1981 line when there is none or it cannot be read.
  std::string changeTimeReply();

  // The reply to "get_ids", LF included: every non-empty billing ID in byte order, escaped.
  // While the list stays the same every request gets the same buffer: a long list waits in full
  // for each peer that has not read it yet, and hostile peers ask without reading.
  // nullptr when the list cannot be read: an agent must not take a failure for an empty list.
  std::shared_ptr<const quern::Bytes> idListReply();

 private:
  // Stores `record` inside the open transaction: true, false, or nothing when the transaction can
  // no longer be trusted.
  static std::optional<bool> storeInTransaction(db::Connection& db, std::string_view record);
  static bool insert(db::Connection& db, const sync::ParsedRecord& columns);
  static std::optional<std::string> readIdList(db::Connection& db);

  std::filesystem::path file_;
  std::chrono::milliseconds busyTimeout_;
  db::Connection db_;
  std::shared_ptr<const quern::Bytes> idList_;  // the last "get_ids" reply
  // The data version of `db_` taken before idList_ was read: while it stays, only this connection
  // has written, and it never writes the list. None while db_ has not read the list since opening.
  std::optional<std::int64_t> idListVersion_;
};

}  // namespace qp::server
