// Fingerprints of the central `job` rows, by which an upload finds a row stored already at a cost
// that does not grow with the rows that share its host, CUPS job id and time stamp.
//
// A fingerprint is a 64-bit digest of every column as stored (type and value), kept in a table
// of its own, `job_fingerprint` (job_id, fingerprint), indexed by fingerprint. A side table and not
// a column of `job`: the console reads `job` whole ("select *") into its tables and exports, and
// no program may find a column there that it does not know. Rows the console deletes leave their
// fingerprints behind until the next start, and a lookup joins `job`, so those find nothing. The
// digest is cryptographic, so that no peer can make many rows share one fingerprint.
#pragma once

#include <cstdint>
#include <optional>

#include "common/database/connection.h"

namespace qp::server {

// Makes the side table and its index when they are missing (inside the caller's transaction).
bool createFingerprintTable(db::Connection& db);

// The fingerprint of the `job` row `id`; nothing when it cannot be read.
std::optional<std::int64_t> fingerprintOfJob(db::Connection& db, std::int64_t id);

// Whether a `job` row other than `id` has the fingerprint `fingerprint` and every column the same
// as row `id`; nothing when that cannot be read.
std::optional<bool> sameJobStored(db::Connection& db, std::int64_t id, std::int64_t fingerprint);

// Keeps the fingerprint of the `job` row `id`.
bool keepFingerprint(db::Connection& db, std::int64_t id, std::int64_t fingerprint);

// Run at every start: makes the table, drops the fingerprints of rows that are gone and takes
// those of rows that have none (a database from before them, rows of other programs), all in one
// transaction. Failures go to standard error as "SQL error: %s\n".
void prepareJobFingerprints(db::Connection& db);

}  // namespace qp::server
