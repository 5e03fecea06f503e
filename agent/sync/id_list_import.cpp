#include "agent/sync/id_list_import.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "common/database/connection.h"
#include "common/sync/sync_text.h"

namespace qp::agent {
namespace {

using Clock = std::chrono::steady_clock;

// What one transaction on `ids` may do: the other holders of the file (the job log, the dialogs)
// wait for it, so it commits after this many rows or this long, whichever comes first.
constexpr std::size_t kRowsPerTransaction = 10000;
constexpr auto kTransactionTime = std::chrono::milliseconds(20);
// How long a transaction waits for another holder of the file; a list not stored now is fetched
// again at the next session.
constexpr std::chrono::milliseconds kBusyTimeout{1000};

// C0 controls, DEL and C1 controls (U+0080-U+009F, C2 80-C2 9F in UTF-8).
bool holdsControlCharacters(std::string_view id) {
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

class Importer {
 public:
  Importer(const std::filesystem::path& database, const std::atomic<bool>& cancelled)
      : db_(database), cancelled_(cancelled) {}

  IdListImport run(std::string_view line) {
    if (!db_.isOpen()) {
      result_.message = db_.openError();
      return std::move(result_);
    }
    db_.setBusyTimeout(kBusyTimeout);
    if (!stage(line) || !addNew() || !removeGone()) return std::move(result_);
    result_.outcome = IdListImport::Outcome::Stored;
    return std::move(result_);
  }

 private:
  bool fail() {
    result_.outcome = cancelled_ ? IdListImport::Outcome::Cancelled : IdListImport::Outcome::Failed;
    result_.message = db_.errorMessage();
    db_.exec("ROLLBACK;");
    return false;
  }

  // The list, its duplicates collapsed, in a table of this connection alone: no lock on the file.
  bool stage(std::string_view line) {
    if (!db_.exec("CREATE TEMP TABLE incoming (n INTEGER PRIMARY KEY, txt TEXT UNIQUE); BEGIN;"))
      return fail();
    db::Statement insert(db_, "INSERT OR IGNORE INTO temp.incoming (txt) VALUES (?1);");
    std::size_t walked = 0;
    const bool staged = sync::forEachListId(line, [&](std::string_view id) {
      if (++walked % 10'000 == 0 && cancelled_) return false;
      if (holdsControlCharacters(id)) {
        ++result_.skipped;
        return true;
      }
      insert.reset();
      insert.bindText(1, id);
      return insert.run();
    });
    return (staged && db_.exec("COMMIT;")) || fail();
  }

  // Adds, a transaction at a time, the IDs that `ids` lacks.
  bool addNew() {
    db::Statement next(db_, "SELECT n, txt FROM temp.incoming WHERE n > ?1 ORDER BY n LIMIT ?2;");
    db::Statement insert(db_, "INSERT OR IGNORE INTO main.ids (txt) VALUES (?1);");
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (std::int64_t after = 0;;) {
      if (cancelled_) return fail();
      rows.clear();
      next.reset();
      next.bindInt(1, after).bindInt(2, static_cast<std::int64_t>(kRowsPerTransaction));
      while (next.step() == db::Statement::Step::Row)
        rows.emplace_back(next.columnInt(0), next.columnText(1));
      next.reset();
      if (rows.empty()) return true;
      if (!db_.exec("BEGIN IMMEDIATE;")) return fail();
      // Rows left when the time is up come first in the next transaction.
      const auto deadline = Clock::now() + kTransactionTime;
      std::size_t done = 0;
      do {
        insert.reset();
        insert.bindText(1, rows[done].second);
        if (!insert.run()) return fail();
      } while (++done < rows.size() && (done % 100 != 0 || Clock::now() < deadline));
      if (!db_.exec("COMMIT;")) return fail();
      after = rows[done - 1].first;
    }
  }

  // Removes, a window of rows at a time, the IDs the list no longer holds.
  bool removeGone() {
    db::Statement windowEnd(
        db_,
        "SELECT max(id) FROM (SELECT id FROM main.ids WHERE id > ?1 ORDER BY id "
        "LIMIT ?2);");
    db::Statement remove(db_,
                         "DELETE FROM main.ids WHERE id > ?1 AND id <= ?2 AND (txt IS NULL OR txt "
                         "NOT IN (SELECT txt FROM temp.incoming));");
    for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
      if (cancelled_) return fail();
      windowEnd.reset();
      windowEnd.bindInt(1, after).bindInt(2, static_cast<std::int64_t>(kRowsPerTransaction));
      if (windowEnd.step() != db::Statement::Step::Row) return fail();
      if (windowEnd.isNull(0)) return true;
      const std::int64_t until = windowEnd.columnInt(0);
      windowEnd.reset();
      remove.reset();
      remove.bindInt(1, after).bindInt(2, until);
      if (!db_.exec("BEGIN IMMEDIATE;") || !remove.run() || !db_.exec("COMMIT;")) return fail();
      after = until;
    }
  }

  db::Connection db_;
  const std::atomic<bool>& cancelled_;
  IdListImport result_;
};

}  // namespace

IdListImport importIdList(const std::filesystem::path& database, const quern::Bytes& reply,
                          const std::atomic<bool>& cancelled) {
  const std::string_view bytes(reinterpret_cast<const char*>(reply.data()), reply.size());
  IdListImport refused;
  refused.outcome = IdListImport::Outcome::Refused;
  if (!sync::isValidUtf8(bytes)) {
    refused.message = "it is not UTF-8 text";
    return refused;
  }
  const std::string_view line = sync::stripLine(bytes);
  // Every "," parts two IDs: counted before anything is stored.
  const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
  if (count > kMaxListIds) {
    refused.message = std::to_string(count) + " IDs, more than " + std::to_string(kMaxListIds);
    return refused;
  }
  return Importer(database, cancelled).run(line);
}

}  // namespace qp::agent
