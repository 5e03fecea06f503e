#include "manager/core/billing_id_data_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "manager/core/billing_id_import.h"
#include "manager/core/tests/fake_log.h"
#include "manager/core/tests/file_contents.h"
#include "manager/core/tests/job_database.h"
#include "testing/statement_counter.h"

namespace qp::manager {
namespace {

using testing::contentsOf;
using testing::FakeLog;
using testing::JobDatabase;
using testing::TempFolder;

class BillingIdTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(source.setDB(database.file())); }

  void add(std::initializer_list<std::string> ids) {
    db::Statement insert(database.connection(), "INSERT INTO ids (txt) VALUES (?1);");
    for (const std::string& id : ids) {
      insert.reset();
      insert.bindText(1, id);
      ASSERT_TRUE(insert.run()) << id;
    }
  }
  std::vector<std::string> visible() {
    std::vector<std::string> rows;
    int count = source.numberOfRows();
    for (int row = 0; row < count; ++row) rows.push_back(source.objectValue(row));
    return rows;
  }
  std::vector<std::string> allIds() {
    std::vector<std::string> ids;
    db::Statement all(database.connection(), "SELECT txt FROM ids ORDER BY txt;");
    while (all.step() == db::Statement::Step::Row) ids.push_back(all.columnText(0));
    return ids;
  }

  JobDatabase database;
  SQLITENSComboBoxCellDataSource source;
};

using Ids = std::vector<std::string>;

TEST_F(BillingIdTest, VisibleSetIsThePrefixMatchesAndTheEmptyIdInCaseInsensitiveOrder) {
  add({"xy", "Abc", "ab2", "AB-1", "", "ab", "AB", "O'Neil 2", "O'Neil 1", "ONeil"});
  struct Case {
    std::string search;
    Ids rows;
  };
  const Case cases[] = {
      {"ab", {"", "AB", "ab", "AB-1", "ab2", "Abc"}},
      {"O'Neil", {"", "O'Neil 1", "O'Neil 2"}},
      {"o_neil", {"", "O'Neil 1", "O'Neil 2"}},  // "_" is a wildcard
      {"zz", {""}},
      {"", {"", "AB", "ab", "AB-1", "ab2", "Abc", "O'Neil 1", "O'Neil 2", "ONeil", "xy"}},
  };
  for (const Case& c : cases) {
    source.setTableSearchString(c.search);
    EXPECT_EQ(visible(), c.rows) << c.search;
    EXPECT_EQ(source.tableSearchString(), c.search);
  }
}

TEST_F(BillingIdTest, EditsAndDeletionsHitTheIdsShownWhileAnotherWriterInserts) {
  add({"b", "d", "f", "h", "j", "l"});
  ASSERT_EQ(visible(), (Ids{"b", "d", "f", "h", "j", "l"}));
  // An import adds IDs that sort before the shown ones.
  db::Connection other(database.file());
  ASSERT_TRUE(other.exec("INSERT INTO ids (txt) VALUES ('a'), ('c'), ('e');"));

  const int selected[] = {0, 1, 4};
  ASSERT_TRUE(source.removeSelectedRows(selected));
  EXPECT_EQ(allIds(), (Ids{"a", "c", "e", "f", "h", "l"}));

  ASSERT_EQ(visible(), (Ids{"a", "c", "e", "f", "h", "l"}));
  ASSERT_TRUE(other.exec("INSERT INTO ids (txt) VALUES ('0');"));
  EXPECT_TRUE(source.setObjectValue("f2", 3));  // the row that showed "f"
  EXPECT_EQ(allIds(), (Ids{"0", "a", "c", "e", "f2", "h", "l"}));

  // A text that another ID has is refused and nothing changes.
  ASSERT_EQ(visible(), (Ids{"0", "a", "c", "e", "f2", "h", "l"}));
  EXPECT_FALSE(source.setObjectValue("a", 2));
  EXPECT_EQ(allIds(), (Ids{"0", "a", "c", "e", "f2", "h", "l"}));
  EXPECT_FALSE(source.removeSelectedRows({}));
}

TEST_F(BillingIdTest, AFailedDeleteIsReportedAndLeavesTheConnectionUsable) {
  add({"a", "b", "c"});
  ASSERT_EQ(visible().size(), 3u);
  db::Connection other(database.file());
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE TRANSACTION;"));
  const int selected[] = {0, 2};
  EXPECT_FALSE(source.removeSelectedRows(selected));
  ASSERT_TRUE(other.exec("COMMIT;"));
  EXPECT_EQ(allIds(), (Ids{"a", "b", "c"}));
  ASSERT_EQ(visible().size(), 3u);
  EXPECT_TRUE(source.removeSelectedRows(selected));
  EXPECT_EQ(allIds(), (Ids{"b"}));
}

TEST_F(BillingIdTest, NewAddsTheEmptyIdOnceAndAlwaysOpensThatRow) {
  add({"a"});
  EXPECT_EQ(source.addNewIDToDB(), 0);
  EXPECT_EQ(source.addNewIDToDB(), 0);
  EXPECT_EQ(visible(), (Ids{"", "a"}));
}

TEST_F(BillingIdTest, NewThatCannotInsertOpensNoRow) {
  add({"ACME-100", "ACME-200"});
  ASSERT_EQ(visible(), (Ids{"ACME-100", "ACME-200"}));
  // Another program holds the write lock for longer than the busy time-out.
  db::Connection other(database.file());
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE TRANSACTION;"));
  EXPECT_EQ(source.addNewIDToDB(), std::nullopt);
  ASSERT_TRUE(other.exec("COMMIT;"));
  EXPECT_EQ(allIds(), (Ids{"ACME-100", "ACME-200"}));
  // Once the lock is gone, New works again on the same connection.
  EXPECT_EQ(source.addNewIDToDB(), 0);
  EXPECT_EQ(visible(), (Ids{"", "ACME-100", "ACME-200"}));
}

TEST_F(BillingIdTest, ComboBoxSeesEveryIdAndCompletesCaseInsensitively) {
  add({"abc", "AB", "ab", "Abd", "x'y", "zeta"});
  source.setTableSearchString("zeta");  // the search does not narrow the combo box
  EXPECT_EQ(source.numberOfItems(), 6);
  Ids items;
  for (int i = 0; i < 6; ++i) items.push_back(source.itemAt(i).value_or("?"));
  EXPECT_EQ(items, (Ids{"AB", "ab", "abc", "Abd", "x'y", "zeta"}));
  EXPECT_EQ(source.itemAt(6), std::nullopt);

  struct IndexCase {
    std::string text;
    std::optional<int> index;
  };
  const IndexCase indexes[] = {{"AB", 0},
                               {"ab", 1},
                               {"Abd", 3},
                               {"x'y", 4},
                               {"zeta", 5},
                               {"aB", std::nullopt},
                               {"nope", std::nullopt}};
  for (const IndexCase& c : indexes) {
    EXPECT_EQ(source.indexOfItem(c.text), c.index) << c.text;
    if (c.index) {
      EXPECT_EQ(source.itemAt(*c.index), c.text);
    }
  }

  struct CompletionCase {
    std::string typed;
    std::optional<std::string> completed;
  };
  const CompletionCase completions[] = {
      {"ab", "AB"}, {"aBd", "Abd"}, {"x'", "x'y"}, {"q", "q"}, {"", std::nullopt}};
  for (const CompletionCase& c : completions)
    EXPECT_EQ(source.completedString(c.typed), c.completed) << c.typed;
}

// The view counts its rows and reads those it shows; the combo box counts its items and reads
// each of them (as one sized from its items did). Each list is read with one statement however
// many IDs it holds, and read again only once another connection has written to the file.
TEST_F(BillingIdTest, EachListIsReadOnceWhateverItsLength) {
  std::vector<int> statements;
  for (int count : {1000, 100000}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(database.connection().exec("DELETE FROM ids; BEGIN;"));
    db::Statement insert(database.connection(), "INSERT INTO ids (txt) VALUES (?1);");
    for (int i = 0; i < count; ++i) {
      insert.reset();
      // Mixed case, so that the order is neither the insertion order nor the byte order.
      insert.bindText(1, std::string(1, static_cast<char>((i % 2 ? 'a' : 'A') + i % 26)) + "-" +
                             std::to_string(i));
      ASSERT_TRUE(insert.run());
    }
    ASSERT_TRUE(database.connection().exec("COMMIT;"));
    qp::testing::StatementCounter reads({"FROM ids"});
    SQLITENSComboBoxCellDataSource fresh;
    ASSERT_TRUE(fresh.setDB(database.file()));
    ASSERT_EQ(fresh.numberOfRows(), count);
    for (int row : {0, 1, count / 2, count - 1}) EXPECT_NE(fresh.objectValue(row), "");
    EXPECT_EQ(fresh.objectValue(0), "A-0");
    EXPECT_EQ(fresh.objectValue(count - 1).front(), 'z');
    ASSERT_EQ(fresh.numberOfItems(), count);
    for (int item = 0; item < fresh.numberOfItems(); ++item) ASSERT_TRUE(fresh.itemAt(item));
    EXPECT_EQ(reads.count(), 2);  // the list and the combo box's items

    db::Connection other(database.file());
    ASSERT_TRUE(other.exec("INSERT INTO ids (txt) VALUES ('0-new');"));
    ASSERT_EQ(fresh.numberOfItems(), count + 1);
    EXPECT_EQ(fresh.itemAt(0), "0-new");
    // The list keeps the rows it counted until it is counted again.
    EXPECT_EQ(fresh.objectValue(0), "A-0");
    ASSERT_EQ(fresh.numberOfRows(), count + 1);
    EXPECT_EQ(fresh.objectValue(0), "0-new");
    statements.push_back(reads.count());
  }
  EXPECT_EQ(statements, (std::vector<int>{4, 4}));
}

TEST_F(BillingIdTest, ExportWritesLinesWithoutAFinalLineEnd) {
  add({"a", "b", "c", "d"});
  TempFolder out;
  const int all[] = {0, 1, 2, 3};
  ASSERT_TRUE(source.writeToFile(out.path() / "ids.txt", all));
  EXPECT_EQ(contentsOf(out.path() / "ids.txt"), "a\nb\nc\nd");
  const int some[] = {3, 1};
  ASSERT_TRUE(source.writeToFile(out.path() / "ids.txt", some));
  EXPECT_EQ(contentsOf(out.path() / "ids.txt"), "b\nd");
  const int pastTheEnd[] = {3, 4};
  EXPECT_FALSE(source.writeToFile(out.path() / "ids.txt", pastTheEnd));
  EXPECT_EQ(contentsOf(out.path() / "ids.txt"), "b\nd");

  // An ID that holds a line break (stored by an older import or another program) would be read
  // back as two: it is left out and counted.
  add({"b2\nsplit", "b3\rsplit"});
  const int five[] = {0, 1, 2, 3, 4, 5};
  ASSERT_EQ(source.numberOfRows(), 6);
  std::size_t leftOut = 0;
  ASSERT_TRUE(source.writeToFile(out.path() / "ids.txt", five, &leftOut));
  EXPECT_EQ(contentsOf(out.path() / "ids.txt"), "a\nb\nc\nd");
  EXPECT_EQ(leftOut, 2u);
}

TEST(ImportLinesTest, EachLineEndAndTheTrimming) {
  struct Case {
    std::string bytes;
    Ids ids;
  };
  const Case cases[] = {
      {"a\nb\n\nc\n", {"a", "b", "", "c"}},
      {"a\r\nb\r\n\r\nc\r\n", {"a", "b", "", "c"}},
      {"a\rb\r\rc\r", {"a", "b", "", "c"}},
      {"a\nb\rc", {"a", "b", "c"}},  // the LFs run out: the rest splits at CR
      {"x", {"x"}},
      {"", {}},
      {"\xEF\xBB\xBF"
       "first\nsecond",
       {"first", "second"}},
      {"  padded\t \n\xC2\xA0nbsp\xE3\x80\x80\n", {"padded", "nbsp"}},
      {"O'Brien\n", {"O'Brien"}},
      {"caf\xC3\xA9 \xE2\x80\xA8", {"caf\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    Ids ids;
    for (std::string_view line : splitImportLines(c.bytes))
      if (auto id = importableId(line)) ids.push_back(*id);
    EXPECT_EQ(ids, c.ids) << c.bytes;
  }
  // Not UTF-8, or a control character inside (C0 but tab, DEL): line breaks inside an ID too,
  // which would come back from an export as two IDs.
  const std::string refused[] = {std::string("nul\0inside", 10),
                                 "\xFF\xFE",
                                 "\xC0\x80",
                                 "\xED\xA0\x80",
                                 "trunc\xE2\x82",
                                 "a\x05"
                                 "b",
                                 "\x1e",
                                 "del\x7F",
                                 "cr\rinside",
                                 "esc\x1b[0m"};
  for (const std::string& line : refused) EXPECT_EQ(importableId(line), std::nullopt) << line;
  EXPECT_EQ(importableId("tab\tinside"), "tab\tinside");
}

TEST_F(BillingIdTest, ImportTakesEachFileInATransactionOfItsOwn) {
  TempFolder in;
  auto write = [&](const char* name, std::string bytes) {
    std::ofstream(in.path() / name, std::ios::binary) << bytes;
    return in.path() / name;
  };
  add({"b"});
  std::vector<std::filesystem::path> files = {
      write("crlf.txt", "a\r\nb\r\n\r\nc"),
      write("cr.txt", "d\re"),
      write("bad.txt", "f\ng\x05h\n\xFF\ni"),
      in.path() / "missing.txt",
      in.path(),  // a folder
      write("bom.txt",
            "\xEF\xBB\xBF"
            "j\n"),
  };
  FakeLog log;
  ImportResult result = backGroundImportIDs(database.file(), files, log);
  EXPECT_EQ(allIds(), (Ids{"", "a", "b", "c", "d", "e", "f", "i", "j"}));
  EXPECT_EQ(log.lines.size(), 4u);  // two refused lines, two unreadable files
  EXPECT_EQ(result.skippedLines, 2u);
  ASSERT_EQ(result.filesLeftOut.size(), 2u);
  EXPECT_EQ(result.filesLeftOut[0].first, in.path() / "missing.txt");
  EXPECT_EQ(result.filesLeftOut[0].second, "it cannot be read");

  // A file whose batch cannot take the write lock is left out whole, with SQLite's reason; the
  // next one goes in.
  db::Connection other(database.file());
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE TRANSACTION;"));
  std::vector<std::filesystem::path> blocked = {write("blocked.txt", "k\nl")};
  result = backGroundImportIDs(database.file(), blocked, log);
  ASSERT_TRUE(other.exec("COMMIT;"));
  ASSERT_EQ(result.filesLeftOut.size(), 1u);
  EXPECT_EQ(result.filesLeftOut[0].second, "database is locked");
  result = backGroundImportIDs(database.file(), std::vector{write("after.txt", "m")}, log);
  EXPECT_TRUE(result.complete());
  EXPECT_EQ(allIds(), (Ids{"", "a", "b", "c", "d", "e", "f", "i", "j", "m"}));
}

// Random bytes named .txt (10 MB of them once added 147 IDs): the file is no text file, no ID
// comes of it and the user learns why. In a text file every line holding a control character
// is skipped and counted, and the clean lines go in.
TEST_F(BillingIdTest, AnImportOfBinaryJunkAddsNoIdAndSaysSo) {
  TempFolder in;
  std::string junk(1 << 20, '\0');
  std::uint32_t state = 12345;
  for (char& byte : junk) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  std::ofstream(in.path() / "junk.txt", std::ios::binary) << junk;
  // The same without its NUL bytes: still most of its lines hold no ID.
  std::replace(junk.begin(), junk.end(), '\0', '\x01');
  std::ofstream(in.path() / "no-nul.txt", std::ios::binary) << junk;
  std::ofstream(in.path() / "noisy.txt", std::ios::binary)
      << "ok-1\nbad\x01one\r\nok-2\n\x7f\n\x1e\x05\nok-3";
  FakeLog log;
  std::vector<std::filesystem::path> files = {in.path() / "junk.txt", in.path() / "no-nul.txt",
                                              in.path() / "noisy.txt"};
  const ImportResult result = backGroundImportIDs(database.file(), files, log);
  ASSERT_EQ(result.filesLeftOut.size(), 2u);
  EXPECT_EQ(result.filesLeftOut[0].first, in.path() / "junk.txt");
  EXPECT_EQ(result.filesLeftOut[0].second, "it is not a text file");
  EXPECT_EQ(result.filesLeftOut[1].first, in.path() / "no-nul.txt");
  EXPECT_EQ(result.filesLeftOut[1].second, "it is not a text file");
  EXPECT_EQ(result.skippedLines, 3u);
  EXPECT_EQ(allIds(), (Ids{"ok-1", "ok-2", "ok-3"}));
}

// A file larger than the memory can hold is refused as unreadable, not taken in until the console
// is killed or its import thread ends the process.
TEST_F(BillingIdTest, ImportRefusesAFileLargerThanMemory) {
#if QP_SANITIZED
  GTEST_SKIP() << "a sanitizer ends the process on an allocation this large";
#else
  TempFolder in;
  const auto huge = in.path() / "huge.txt";
  std::ofstream(huge, std::ios::binary) << "x\n";
  std::filesystem::resize_file(huge, std::uintmax_t{8} << 40);  // sparse: no disk is used
  std::ofstream(in.path() / "small.txt", std::ios::binary) << "y\n";
  FakeLog log;
  backGroundImportIDs(database.file(), std::vector{huge, in.path() / "small.txt"}, log);
  EXPECT_EQ(allIds(), (Ids{"y"}));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("Can't read billing-ID file"), std::string::npos);
#endif
}

// The import runs on a thread of its own with its own connection while the list keeps reading.
TEST_F(BillingIdTest, ImportOnItsOwnThreadBesideTheList) {
  TempFolder in;
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += "id" + std::to_string(i) + "\n";
  std::ofstream(in.path() / "many.txt", std::ios::binary) << bytes;
  FakeLog importLog;
  std::vector<std::filesystem::path> files = {in.path() / "many.txt"};
  std::thread import([&] { backGroundImportIDs(database.file(), files, importLog); });
  for (int i = 0; i < 50; ++i) {
    source.resetRowCache();
    int rows = source.numberOfRows();
    if (rows > 0) source.objectValue(rows - 1);
  }
  import.join();
  int reloads = 0;
  source.setReloadHandler([&] { ++reloads; });
  source.didFinishImportingIDs();
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(source.numberOfRows(), 2000);
  EXPECT_TRUE(importLog.lines.empty());
}

TEST(DroppedFilesTest, OnlyLowerCaseTxtFiles) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_TRUE(acceptsDroppedFiles(Paths{"/a/ids.txt", "b.txt"}));
  EXPECT_FALSE(acceptsDroppedFiles(Paths{"/a/ids.txt", "jobs.csv"}));
  EXPECT_FALSE(acceptsDroppedFiles(Paths{"IDS.TXT"}));
  EXPECT_FALSE(acceptsDroppedFiles(Paths{"txt"}));
  EXPECT_FALSE(acceptsDroppedFiles(Paths{}));
}

}  // namespace
}  // namespace qp::manager
