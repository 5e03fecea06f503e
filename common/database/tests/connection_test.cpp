/*
 * Runs Connection and Statement against real SQLite files in the temporary folder. The first tests
 * cover opening, binding, reading back and the reporting of failures. The last two pin down the
 * two signs of change that a cached read can be dated by: the data version, which ignores the
 * connection's own commits, and the change counter, which is absent in WAL mode. They use two
 * connections to one file, since the difference shows only between connections.
 */
#include "common/database/connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using qp::db::Connection;
using qp::db::Statement;

// Returns a path without creating the file. The process id keeps parallel runs apart, and removing
// a leftover of the same name makes the test start without a database.
std::filesystem::path tempFile(const char* name) {
  auto file = std::filesystem::temp_directory_path() /
              ("qp_connection_" + std::to_string(getpid()) + "_" + name + ".db");
  std::filesystem::remove(file);
  return file;
}

TEST(Connection, OpenFailureCarriesSqlitesReason) {
  Connection missingFolder("/nonexistent/folder/core.db");
  EXPECT_FALSE(missingFolder.isOpen());
  EXPECT_EQ(missingFolder.openError(), "unable to open database file");

  auto file = tempFile("readonly_missing");
  // Read-only mode must not create the missing file, which a default SQLite open would do.
  Connection readOnly(file, Connection::Mode::ReadOnly);
  EXPECT_FALSE(readOnly.isOpen());
  EXPECT_FALSE(std::filesystem::exists(file));

  std::string error;
  // Work on a connection that never opened has to fail with a message or an Error step instead of
  // crashing.
  EXPECT_FALSE(readOnly.exec("SELECT 1;", &error));
  EXPECT_FALSE(error.empty());
  Statement statement(readOnly, "SELECT 1;");
  EXPECT_FALSE(statement.ok());
  EXPECT_EQ(statement.step(), Statement::Step::Error);
}

TEST(Connection, BoundValuesRoundTripUntouchedBySqlSyntax) {
  auto file = tempFile("roundtrip");
  Connection db(file);
  ASSERT_TRUE(db.isOpen());
  ASSERT_TRUE(db.exec("CREATE TABLE t (i int, r float, s TEXT, n TEXT);"));

  // The explicit length keeps the embedded NUL: 21 characters, the NUL, then "tail" make 26.
  // Without it the string would end at the NUL and the test would miss a truncated binding.
  const std::string hostile = std::string("'); DROP TABLE t; --\"\0tail", 26);
  Statement insert(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4);");
  ASSERT_TRUE(insert.ok());
  // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
  // would show as a changed value. 842.5 is exact in binary.
  insert.bindInt(1, -9007199254740993LL).bindReal(2, 842.5).bindText(3, hostile);
  insert.bindTextOrNull(4, std::nullopt);
  ASSERT_TRUE(insert.run());
  EXPECT_EQ(db.lastInsertRowId(), 1);
  EXPECT_EQ(db.changes(), 1);

  // A reset statement runs again with new bindings.
  insert.reset();
  insert.bindTextOrNull(4, std::string("x"));
  ASSERT_TRUE(insert.run());

  Statement select(db, "SELECT i, r, s, n FROM t ORDER BY rowid;");
  ASSERT_EQ(select.step(), Statement::Step::Row);
  EXPECT_EQ(select.columnInt(0), -9007199254740993LL);
  EXPECT_DOUBLE_EQ(select.columnReal(1), 842.5);
  EXPECT_EQ(select.columnText(2), hostile);
  EXPECT_EQ(select.columnTextView(2), hostile);
  EXPECT_TRUE(select.isNull(3));
  EXPECT_EQ(select.columnTextOrNull(3), std::nullopt);
  EXPECT_EQ(select.columnType(0), Statement::Type::Integer);
  EXPECT_EQ(select.columnType(1), Statement::Type::Real);
  EXPECT_EQ(select.columnType(2), Statement::Type::Text);
  EXPECT_EQ(select.columnType(3), Statement::Type::Null);
  EXPECT_EQ(select.columnName(2), "s");
  ASSERT_EQ(select.step(), Statement::Step::Row);
  EXPECT_EQ(select.columnTextOrNull(3), "x");
  EXPECT_EQ(select.step(), Statement::Step::Done);
  std::filesystem::remove(file);
}

TEST(Connection, FailuresAreReportedNotThrown) {
  auto file = tempFile("failures");
  Connection db(file);
  std::string error;
  // The first statement of the script stays in effect although the second fails; the inserts below
  // rely on table t.
  EXPECT_FALSE(db.exec("CREATE TABLE t (x TEXT UNIQUE); INSERT INTO nope VALUES (1);", &error));
  EXPECT_EQ(error, "no such table: nope");

  Statement bad(db, "SELEKT 1;");
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(db.errorMessage().find("syntax error"), std::string::npos);

  Statement insert(db, "INSERT INTO t VALUES (?1);");
  insert.bindText(1, "dup");
  EXPECT_TRUE(insert.run());
  // The reset keeps "dup" bound. A cleared parameter would insert NULL, which a UNIQUE column
  // accepts repeatedly, and the second run would succeed.
  insert.reset();
  EXPECT_FALSE(insert.run());  // the UNIQUE constraint
  EXPECT_NE(db.errorMessage().find("UNIQUE"), std::string::npos);

  // A moved-from connection is closed; the moved-to one works.
  Connection other = std::move(db);
  EXPECT_FALSE(db.isOpen());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(other.exec("SELECT 1;"));
  std::filesystem::remove(file);
}

TEST(Connection, DataVersionMovesWithCommitsOfOtherConnectionsInEveryJournalMode) {
  auto file = tempFile("version");
  Connection own(file), other(file);
  ASSERT_TRUE(own.exec("CREATE TABLE t (x INTEGER);"));
  for (const char* mode : {"PRAGMA journal_mode=DELETE;", "PRAGMA journal_mode=WAL;"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(own.exec(mode));
    // Taken anew in each mode, because the version has moved in the previous round and the switch
    // of journal mode is not what is being tested.
    const auto start = own.dataVersion();
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(own.exec("INSERT INTO t VALUES (1);"));
    EXPECT_EQ(own.dataVersion(), start);  // its own commit
    ASSERT_TRUE(other.exec("INSERT INTO t VALUES (2);"));
    const auto changed = own.dataVersion();
    EXPECT_NE(changed, start);
    EXPECT_EQ(own.dataVersion(), changed);  // until the next commit of another
  }
  EXPECT_EQ(Connection().dataVersion(), std::nullopt);
  // Both connections are closed before the files go. SQLite normally removes the -wal and -shm
  // files at the last close, and removing a file that is not there is no error.
  own.close();
  other.close();
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
}

TEST(Connection, ChangeCounterMovesWithEveryCommitOfAnyConnectionAndNotInWalMode) {
  auto file = tempFile("counter");
  Connection reader(file);
  EXPECT_EQ(reader.changeCounter(), std::nullopt);  // nothing written yet: no header
  Connection writer(file);
  ASSERT_TRUE(writer.exec("CREATE TABLE t (x INTEGER);"));

  const auto created = reader.changeCounter();
  ASSERT_TRUE(created.has_value());
  Statement count(reader, "SELECT COUNT(*) FROM t;");
  ASSERT_EQ(count.step(), Statement::Step::Row);
  // Ends the read and so releases its shared lock; an unfinished read would keep the writer's
  // commit below from completing.
  count.reset();
  EXPECT_EQ(reader.changeCounter(), created);  // reads leave it alone

  ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (1);"));
  const auto inserted = reader.changeCounter();
  ASSERT_TRUE(inserted.has_value());
  EXPECT_NE(inserted, created);
  // The commit now goes the other way, from reader to writer, so the counter is shown to move for
  // either connection.
  ASSERT_TRUE(reader.exec("DELETE FROM t;"));
  EXPECT_NE(writer.changeCounter(), inserted);

  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL;"));
  EXPECT_EQ(reader.changeCounter(), std::nullopt);
  EXPECT_EQ(Connection().changeCounter(), std::nullopt);
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + "-wal");
  std::filesystem::remove(file.string() + "-shm");
}

}  // namespace
