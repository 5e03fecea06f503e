#include "server/job_fingerprint.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/database/schema.h"

namespace qp::server {
namespace {

// The columns of `job` but `id`, as a statement lists them: "cups_job_id, page_count, ...".
std::string jobColumnList() {
  std::string list;
  for (const std::string_view column : db::kJobColumns)
    (list += list.empty() ? "" : ", ") += column;
  return list;
}

void appendNumber(std::string& bytes, char tag, std::uint64_t bits) {
  bytes += tag;
  for (int shift = 0; shift < 64; shift += 8) bytes += static_cast<char>(bits >> shift);
}

// The digest of the columns of `row` from `first` on. Two rows that the duplicate check's
// comparison (IS, column by column) finds equal get the same fingerprint: a real number that
// equals an integer counts as that integer, as the comparison does, and -0.0 as 0.
std::optional<std::int64_t> fingerprintOfRow(const db::Statement& row, int first) {
  std::string bytes;
  for (int column = first; column < row.columnCount(); ++column) {
    switch (row.columnType(column)) {
      case db::Statement::Type::Null:
        bytes += 'n';
        break;
      case db::Statement::Type::Integer:
        appendNumber(bytes, 'i', static_cast<std::uint64_t>(row.columnInt(column)));
        break;
      case db::Statement::Type::Real: {
        const double value = row.columnReal(column);
        if (value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63) {
          appendNumber(bytes, 'i', static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
        } else {
          std::uint64_t bits;
          std::memcpy(&bits, &value, sizeof bits);
          appendNumber(bytes, 'r', bits);
        }
        break;
      }
      case db::Statement::Type::Text:
      case db::Statement::Type::Blob: {
        const std::string_view value = row.columnTextView(column);
        appendNumber(bytes, row.columnType(column) == db::Statement::Type::Text ? 't' : 'b',
                     value.size());
        bytes += value;
        break;
      }
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length < sizeof(std::int64_t))
    return std::nullopt;
  std::int64_t fingerprint;
  std::memcpy(&fingerprint, digest, sizeof fingerprint);
  return fingerprint;
}

constexpr std::string_view kKeep =
    "INSERT INTO job_fingerprint (job_id, fingerprint) VALUES (?1, ?2);";

// The fingerprints kept; none when they cannot be counted.
std::size_t fingerprintCount(db::Connection& db) {
  db::Statement count(db, "SELECT count(*) FROM job_fingerprint;");
  return count.step() == db::Statement::Step::Row ? static_cast<std::size_t>(count.columnInt(0))
                                                  : 0;
}

void reportFailure(db::Connection& db) {
  std::fprintf(stderr, "SQL error: %s\n", db.errorMessage().c_str());
}

}  // namespace

bool createFingerprintTable(db::Connection& db) {
  return db.exec(
      "CREATE TABLE IF NOT EXISTS job_fingerprint (job_id INTEGER PRIMARY KEY, fingerprint "
      "INTEGER NOT NULL); CREATE INDEX IF NOT EXISTS job_fingerprint_value ON job_fingerprint "
      "(fingerprint);");
}

std::optional<std::int64_t> fingerprintOfJob(db::Connection& db, std::int64_t id) {
  static const std::string sql = "SELECT " + jobColumnList() + " FROM job WHERE id = ?1;";
  db::Statement select(db, sql);
  select.bindInt(1, id);
  if (select.step() != db::Statement::Step::Row) return std::nullopt;
  return fingerprintOfRow(select, 0);
}

std::optional<bool> sameJobStored(db::Connection& db, std::int64_t id, std::int64_t fingerprint) {
  // The index gives the rows of the fingerprint, each compared by its id: rows of one fingerprint
  // are copies of one row (a digest collision cannot be made), so the first compared settles it.
  static const std::string sql = [] {
    std::string text =
        "SELECT EXISTS (SELECT 1 FROM job_fingerprint AS found, job AS stored, job AS added WHERE "
        "found.fingerprint = ?2 AND found.job_id != ?1 AND stored.id = found.job_id AND added.id "
        "= ?1";
    for (const std::string_view column : db::kJobColumns)
      (((text += " AND stored.") += column) += " IS added.") += column;
    return text + ");";
  }();
  db::Statement select(db, sql);
  select.bindInt(1, id).bindInt(2, fingerprint);
  if (select.step() != db::Statement::Step::Row) return std::nullopt;
  return select.columnInt(0) != 0;
}

bool keepFingerprint(db::Connection& db, std::int64_t id, std::int64_t fingerprint) {
  db::Statement insert(db, kKeep);
  insert.bindInt(1, id).bindInt(2, fingerprint);
  return insert.run();
}

void prepareJobFingerprints(db::Connection& db) {
  if (!db.exec("BEGIN IMMEDIATE;")) {
    reportFailure(db);
    return;
  }
  // The index the duplicate check used before fingerprints: no program reads by it.
  bool ok = createFingerprintTable(db) && db.exec("DROP INDEX IF EXISTS job_upload;") &&
            db.exec("DELETE FROM job_fingerprint WHERE job_id NOT IN (SELECT id FROM job);");
  // Taken whole before any is kept, so that the read never sees its own writes.
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
  if (ok) {
    db::Statement missing(db,
                          "SELECT id, " + jobColumnList() +
                              " FROM job WHERE id NOT IN (SELECT job_id FROM job_fingerprint);");
    db::Statement::Step step = missing.ok() ? missing.step() : db::Statement::Step::Error;
    for (; ok && step == db::Statement::Step::Row; step = missing.step()) {
      const std::optional<std::int64_t> fingerprint = fingerprintOfRow(missing, 1);
      ok = fingerprint.has_value();
      if (ok) taken.emplace_back(missing.columnInt(0), *fingerprint);
    }
    ok = ok && step == db::Statement::Step::Done;
  }
  // Fingerprints are random: inserted one by one into a large index, they miss the page cache at
  // nearly every row (a database of a million rows from before them took 10 s to start, three
  // million 36 s), where making the index anew sorts them once. So when more are missing than
  // are kept, as in such a database, they are kept without the index, which is made after.
  if (ok && !taken.empty() && fingerprintCount(db) < taken.size())
    ok = db.exec("DROP INDEX IF EXISTS job_fingerprint_value;");
  db::Statement keep(db, kKeep);
  for (std::size_t i = 0; ok && i < taken.size(); ++i) {
    keep.reset();
    keep.bindInt(1, taken[i].first).bindInt(2, taken[i].second);
    ok = keep.run();
  }
  if (ok && createFingerprintTable(db) && db.exec("COMMIT;")) return;
  reportFailure(db);
  db.exec("ROLLBACK;");
}

}  // namespace qp::server
