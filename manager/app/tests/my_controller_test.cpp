/*
 * Runs a MyController against fakes for the window, preferences, log, clock and analytics, but
 * with real SQLite files in a temporary folder. The fixture owns the environment. A test prepares
 * files, preferences or a server name, calls start(), acts as the outline view, editor or toolbar
 * would, and then reads back what reached the window and the preferences. Jobs and billing IDs are
 * put in through separate connections to the same database file, so start() has to come first.
 * Assigning the fake window's selection tells the controller nothing by itself; the outline action
 * has to follow, and several tests depend on that difference.
 */
#include "manager/app/logic/my_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/database/connection.h"
#include "common/database/schema.h"
#include "manager/app/tests/console_fakes.h"
#include "manager/core/billing_id_import.h"
#include "manager/core/tests/fake_log.h"
#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

using testing::FakeLog;
using testing::FakeWindow;
using testing::FixedClock;
using testing::MemoryPreferences;
using testing::RecordingAnalytics;

// A file that cannot be opened reads as an empty string, so a check that some text is absent
// proves little without another check that the file holds something.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment shared by the tests. Preferences outlive a controller, so a second start() in
// one test behaves like a later launch of the console with what the earlier one stored.
class MyControllerTest : public ::testing::Test {
 protected:
  // Gives paths without creating anything. A test chooses the situation by making the "central"
  // folder, which stands for an installed server, or by leaving it out so that the user's own
  // database is taken.
  DatabaseLocations locations() const {
    return {root.path() / "central", root.path() / "central/core.db", root.path() / "user",
            root.path() / "user/core.db"};
  }

  // Can be called again for a relaunch. Whatever the start should find, such as serverName,
  // preferences or files on disk, has to be set before the call.
  MyController& start() {
    // The new controller is built before the assignment destroys the previous one, so for a moment
    // both exist.
    controller = std::make_unique<MyController>(ConsoleEnvironment{
        locations(), preferences, [this] { return serverName; }, log, clock, zone, analytics});
    // The controller gets its window here, and the alerts, title and sheets of a start are
    // recorded during this call, so a test that wants a fresh record resets the window before
    // start().
    controller->awakeFromNib(window);
    return *controller;
  }

  // Writes straight into the controller's current database file, one page and one copy per job.
  // The stamp must have the form "2024-03-05 12:00:00 +0000", because the smart list filters
  // compare it as text.
  void addJob(const std::string& billingId, const std::string& stamp) {
    db::Connection db(controller->dbPath());
    db::Statement insert(db,
                         "INSERT INTO job (billing_id, job_time_stamp, page_count, copy_count) "
                         "VALUES (?1, ?2, 1, 1);");
    insert.bindText(1, billingId).bindText(2, stamp);
    insert.run();
  }

  // Uses a connection of its own, closed on return, so no lock is left behind for the controller
  // to run into.
  void addId(const std::string& id) {
    db::Connection db(controller->dbPath());
    db::Statement insert(db, "INSERT INTO ids (txt) VALUES (?1);");
    insert.bindText(1, id);
    insert.run();
  }

  TreeNode* logs() { return controller->logsGroup(); }
  // Found by position, not by name, so it still gives the entry after a test has renamed it.
  TreeNode* billingIds() { return controller->treeData().lastChild(); }
  // The index is the list's present position. After a drop or a removal the same index can give
  // another node, so tests that follow one list keep its pointer.
  TreeNode* smartList(int index) { return logs()->childAtIndex(index); }
  // Reads the names from the stored lists and checks the tree nodes against them index by index,
  // so a call also verifies that the outline and the lists are in the same order. Lists without a
  // name are not allowed here.
  std::vector<std::string> listNames() {
    std::vector<std::string> names;
    for (const SmartList& list : controller->smartLists()) names.push_back(*list.name);
    for (int i = 0; i < logs()->numberOfChildren(); ++i)
      EXPECT_EQ(nodeName(smartList(i)), names[static_cast<std::size_t>(i)]);
    return names;
  }
  // Does what a click does: the selection changes first, then the action runs and reads it. Tests
  // that set window.selection alone want a selection the controller has not yet acted on.
  void select(TreeNode* node) {
    window.selection = {node};
    controller->outlineViewAction();
  }

  qp::testing::TempFolder root;
  MemoryPreferences preferences;
  // No value means that no server is named; an empty string is a name like any other. The
  // controller asks through a callback that reads this member at the time of the call.
  std::optional<std::string> serverName;
  FakeLog log;
  FixedClock clock{1709645400};  // 2024-03-05 13:30:00 UTC
  // One hour east of UTC, so the clock shows 14:30 local time and the local day began at 23:00 UTC
  // on 4 March. The "Today" filter is computed from that.
  FixedOffsetTimeZone zone{3600};
  RecordingAnalytics analytics;
  FakeWindow window;
  // Declared last so that it is destroyed first, while the window, preferences and log it works
  // with still exist.
  std::unique_ptr<MyController> controller;
};

// The folder alone makes the console choose the central database; the file in it does not exist
// yet. The second start finds the path in the preferences, so the choice is not announced again,
// while the title still names the server.
TEST_F(MyControllerTest, FirstStartBesideAServerAnnouncesTheCentralDatabaseOnce) {
  std::filesystem::create_directory(root / "central");
  start();
  EXPECT_EQ(controller->dbPath(), root / "central/core.db");
  EXPECT_EQ(preferences.dbPath_, (root / "central/core.db").string());
  EXPECT_EQ(window.alerts, std::vector<std::string>{"Database Automatically Chosen"});
  EXPECT_EQ(window.beeps, 1);
  EXPECT_EQ(window.title, "quirePad Server Manager");
  EXPECT_TRUE(std::filesystem::exists(root / "central/core.db"));  // created with the schema

  window = FakeWindow();
  start();
  EXPECT_TRUE(window.alerts.empty());
  EXPECT_EQ(window.title, "quirePad Server Manager");
}

// The restriction belongs to the user's own database while a server is named, not to the server
// name alone: the name stays set throughout, yet another file opens writable.
TEST_F(MyControllerTest, UsersOwnDatabaseIsReadOnlyWhileTheAgentNamesAServer) {
  serverName = "";  // an empty name counts
  start();
  EXPECT_EQ(controller->dbPath(), root / "user/core.db");
  EXPECT_TRUE(window.alerts.empty());
  EXPECT_EQ(window.title, "quirePad Manager");
  EXPECT_FALSE(window.tablesEnabled);
  EXPECT_EQ(window.sheets, std::vector<std::string>{"Database Synced with Server"});
  EXPECT_FALSE(controller->validateToolbarItem(ToolbarItem::New).enabled);

  select(billingIds());
  EXPECT_EQ(window.menu, (FileMenuItems{"New Billing ID...", "Import Billing IDs...",
                                        ConsoleAction::None, ConsoleAction::None}));

  // Another file: writable again, no sheet; the menu keeps its state until chosen again.
  window.sheets.clear();
  // This file does not exist yet, and opening it still counts as a success that is remembered.
  controller->openQPDB(root / "other.db");
  EXPECT_TRUE(window.tablesEnabled);
  EXPECT_TRUE(window.sheets.empty());
  EXPECT_EQ(preferences.dbPath_, (root / "other.db").string());
  EXPECT_EQ(window.menu.newAction, ConsoleAction::None);
  // The menu actions are worked out when an entry is chosen, so the selection has to be made again
  // before they follow the new database.
  select(billingIds());
  EXPECT_EQ(window.menu.newAction, ConsoleAction::AddToIDsTable);
  EXPECT_EQ(window.menu.importAction, ConsoleAction::OpenIDsWithDialogue);
}

TEST_F(MyControllerTest, OpeningAFileThatIsNoUsableDatabaseKeepsTheOneInUse) {
  start();
  // This one ID marks the database in use: a row count of 1 after a refused file shows that the
  // table still reads the old one.
  addId("ACME");
  select(logs());
  const std::filesystem::path mine = root / "user/core.db";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // controller opens the file.
  std::ofstream(root / "notes.db") << "not a database";
  std::filesystem::create_directory(root / "dir.db");
  {
    // A valid SQLite file whose job table has just two columns. It passes as a database and fails
    // on the schema, hence a different message from the other two cases. The block closes the
    // connection before the controller tries the file.
    db::Connection old(root / "old.db");
    ASSERT_TRUE(old.exec("CREATE TABLE job (id INTEGER PRIMARY KEY, billing_id TEXT);"));
  }
  // The message must equal the sheet's title, while "says" is a fragment looked for in its longer
  // text.
  struct Case {
    const char* file;
    const char* message;
    const char* says;
  };
  const Case cases[] = {
      {"notes.db", "Not a Database", "is not a database"},
      {"dir.db", "Not a Database", "is not a database"},
      {"old.db", "Incomplete Job Log", "lacks the columns cups_job_id, page_count"},
  };
  for (const Case& c : cases) {
    // Assignment keeps the object's address, so the running controller goes on using this window,
    // now with empty records. Beeps and sheets are thus counted per case.
    window = FakeWindow();
    controller->openQPDB(root / c.file);
    EXPECT_EQ(window.beeps, 1) << c.file;
    EXPECT_EQ(window.sheets, std::vector<std::string>{c.message}) << c.file;
    EXPECT_NE(window.sheetText.find(c.says), std::string::npos) << window.sheetText;
    EXPECT_NE(window.sheetText.find("keeps working on \u201c" + mine.string()), std::string::npos)
        << window.sheetText;
    EXPECT_EQ(controller->dbPath(), mine);
    EXPECT_EQ(preferences.dbPath_, mine.string());
    EXPECT_EQ(controller->idsDataSource().numberOfRows(), 1);
    EXPECT_TRUE(controller->validateToolbarItem(ToolbarItem::Export).enabled);
  }
}

// Another program holds the file in an exclusive transaction, so nothing can be read from it
// now: the console says so and keeps its database, and the file is not remembered.
TEST_F(MyControllerTest, ALockedDatabaseIsNotTakenUntilItCanBeRead) {
  start();
  addId("ACME");
  const std::filesystem::path mine = root / "user/core.db";
  const std::filesystem::path busy = root / "busy.db";
  {
    // The tables are created in full first, so the lock is the sole reason left for a refusal.
    db::Connection make(busy);
    db::createTablesIfMissing(make.handle());
  }
  db::Connection holder(busy);
  // With SQLite's rollback journal an exclusive transaction keeps readers out too, so even the
  // check of the schema cannot run. The holder has to stay open until the COMMIT below.
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE TRANSACTION;"));
  window = FakeWindow();
  controller->openQPDB(busy);
  EXPECT_EQ(window.sheets, std::vector<std::string>{"The database is busy; try again"});
  EXPECT_NE(window.sheetText.find("database is locked"), std::string::npos) << window.sheetText;
  EXPECT_EQ(controller->dbPath(), mine);
  EXPECT_EQ(preferences.dbPath_, mine.string());
  EXPECT_EQ(controller->idsDataSource().numberOfRows(), 1);
  EXPECT_TRUE(controller->tablesEnabled());

  // Once the lock is gone the same call succeeds, so the earlier refusal leaves nothing behind
  // that blocks the file.
  ASSERT_TRUE(holder.exec("COMMIT;"));
  controller->openQPDB(busy);
  EXPECT_EQ(controller->dbPath(), busy);
  EXPECT_EQ(preferences.dbPath_, busy.string());
}

// A file SQLite may only read (here one that a newer program marked so; unreadable permissions
// do the same for a user, though not for root, who runs these tests) opens for reading only and
// says so; every change tried anyway is refused with SQLite's reason, and nothing is written.
TEST_F(MyControllerTest, AReadOnlyDatabaseOpensForReadingAndRefusedWritesAreShown) {
  start();
  const std::filesystem::path readOnly = root / "read-only.db";
  {
    // The rows go in while the file is still writable, and the connection is closed before the
    // header is changed by hand.
    db::Connection make(readOnly);
    db::createTablesIfMissing(make.handle());
    ASSERT_TRUE(
        make.exec("INSERT INTO ids (txt) VALUES ('RO-1');"
                  "INSERT INTO job (billing_id, job_time_stamp, page_count, copy_count) "
                  "VALUES ('RO-1', '2024-03-05 12:00:00 +0000', 1, 1);"));
  }
  {
    // The file format's write version: above 2, SQLite opens the file read-only.
    std::fstream header(readOnly, std::ios::in | std::ios::out | std::ios::binary);
    // Opened for reading and writing, the stream does not truncate the file, and one byte at
    // offset 18 is replaced. The read version in the next byte stays as it was, so SQLite can
    // still read the content.
    header.seekp(18);
    header.put('\x03');
  }
  window = FakeWindow();
  controller->openQPDB(readOnly);
  EXPECT_EQ(controller->dbPath(), readOnly);
  EXPECT_TRUE(controller->readOnly());
  EXPECT_EQ(window.sheets, std::vector<std::string>{"Read-Only Database"});
  EXPECT_FALSE(window.tablesEnabled);

  const int first[] = {0};
  select(billingIds());
  EXPECT_FALSE(controller->validateToolbarItem(ToolbarItem::Import).enabled);
  EXPECT_TRUE(controller->validateToolbarItem(ToolbarItem::Export).enabled);
  ASSERT_EQ(controller->idsDataSource().numberOfRows(), 1);
  // The callback agrees to the removal, so the refusal comes from SQLite and not from a declined
  // question. The same holds for the jobs further down.
  EXPECT_FALSE(controller->removeSelectedRows(first, [] { return true; }));
  EXPECT_EQ(controller->addToIDsTable(), std::nullopt);
  EXPECT_FALSE(controller->idsDataSource().setObjectValue("RO-2", 0));
  const std::filesystem::path file = root / "ids.txt";
  std::ofstream(file) << "new-1\nnew-2\n";
  // The import works on the file directly and hands back a result; the alert about the IDs that
  // failed comes from passing that result to the controller.
  controller->didFinishImportingIDs(backGroundImportIDs(readOnly, {&file, 1}, log));
  select(logs());
  EXPECT_FALSE(controller->removeSelectedRows(first, [] { return true; }));
  // The sound marks the end of an import and is heard even though no ID got in.
  EXPECT_TRUE(window.sounds == std::vector<std::string>{"Volume Mount"});  // no removal sound

  // One alert for each refused change, in the order tried above: remove an ID, add one, change
  // one, import, delete a job.
  EXPECT_EQ(window.alerts, (std::vector<std::string>{
                               "Couldn't remove the billing IDs", "Couldn't add a billing ID",
                               "Couldn't change the billing ID",
                               "Some billing IDs were not imported", "Couldn't delete the jobs"}));
  for (const std::string& text : window.alertTexts)
    EXPECT_NE(text.find("attempt to write a readonly database"), std::string::npos) << text;
  // Counts through a separate read-only connection, so the result comes from the file and not from
  // the controller's tables. "1/1" is the one ID and one job put in at the beginning.
  db::Connection check(readOnly, db::Connection::Mode::ReadOnly);
  db::Statement count(check,
                      "SELECT (SELECT count(*) FROM ids) || '/' || (SELECT count(*) FROM job);");
  ASSERT_EQ(count.step(), db::Statement::Step::Row);
  EXPECT_EQ(count.columnText(0), "1/1");

  // Another file: writable again, no sheet.
  window = FakeWindow();
  controller->openQPDB(root / "other.db");
  EXPECT_FALSE(controller->readOnly());
  EXPECT_TRUE(window.tablesEnabled);
  EXPECT_TRUE(window.sheets.empty());
}

// Covers two fallbacks in turn: a bad remembered file gives way to the default database, and a bad
// default leaves the console running without a usable one.
TEST_F(MyControllerTest, AStartOnAFileThatIsNoUsableDatabase) {
  // The file remembered from last time is now something else: the default database opens.
  std::filesystem::create_directories(root / "user");
  std::ofstream(root / "notes.db") << "not a database";
  preferences.dbPath_ = (root / "notes.db").string();
  start();
  EXPECT_EQ(window.alerts, std::vector<std::string>{"Not a Database"});
  EXPECT_EQ(controller->dbPath(), root / "user/core.db");
  EXPECT_EQ(preferences.dbPath_, (root / "user/core.db").string());
  EXPECT_TRUE(controller->databaseUsable());

  // The default itself is none: it is shown as such, not remembered, and nothing reads it.
  std::filesystem::remove(root / "user/core.db");
  std::ofstream(root / "user/core.db") << "not a database either";
  // With no remembered path the next start chooses its database as a first start does and arrives
  // at the damaged default.
  preferences.dbPath_.reset();
  window = FakeWindow();
  start();
  EXPECT_EQ(window.alerts, std::vector<std::string>{"Not a Database"});
  EXPECT_FALSE(controller->databaseUsable());
  EXPECT_FALSE(preferences.dbPath_);
  EXPECT_FALSE(window.tablesEnabled);
  // An entry is shown first, so that the disabled toolbar items come from the unusable database
  // and not from an empty selection.
  select(logs());
  for (ToolbarItem item : {ToolbarItem::Import, ToolbarItem::Export, ToolbarItem::Summary,
                           ToolbarItem::New, ToolbarItem::Delete})
    EXPECT_FALSE(controller->validateToolbarItem(item).enabled) << toolbarIdentifier(item);
  EXPECT_FALSE(controller->showSummaryFor(nullptr));

  // Another file can still be opened, and everything works on it.
  controller->openQPDB(root / "other.db");
  EXPECT_TRUE(controller->databaseUsable());
  EXPECT_TRUE(window.tablesEnabled);
  EXPECT_TRUE(controller->validateToolbarItem(ToolbarItem::Summary).enabled);
  EXPECT_TRUE(controller->showSummaryFor(nullptr));
}

TEST_F(MyControllerTest, DefaultSmartListsFillTheLogsGroupAndAreStoredOnTermination) {
  start();
  EXPECT_EQ(listNames(), (std::vector<std::string>{"Today", "This Month", "Last Month"}));
  ASSERT_TRUE(preferences.lists_);
  // The start has already stored the lists. Emptying them means that the three found afterwards
  // were written by the termination step.
  preferences.lists_->clear();
  controller->applicationWillTerminate();
  EXPECT_EQ(preferences.lists_->size(), 3u);
}

TEST_F(MyControllerTest, SmartListsAreStoredAtEveryChange) {
  start();
  // Reads the preferences, not the controller, so it sees what a next launch would find. value()
  // throws when nothing was ever stored, which fails the test.
  auto stored = [&] {
    std::vector<std::string> names;
    for (const SmartList& list : preferences.lists_.value()) names.push_back(*list.name);
    return names;
  };
  using Names = std::vector<std::string>;
  // The steps build on one another, so their order matters. The lambdas look up smartList(n) when
  // they run, and the index refers to the order left by the step before.
  struct Step {
    const char* change;
    std::function<void()> make;
    Names names;
  };
  const Step steps[] = {
      {"added",
       [&] { controller->addSmartList(); },
       {"Today", "This Month", "Last Month", "Untitled"}},
      {"edited",
       [&] {
         // Adding the list selected it and opened the editor on it, so Done applies this title to
         // "Untitled".
         controller->criteriaEditor().title = "Acme";
         controller->doneEditFilterCriteria();
       },
       {"Today", "This Month", "Last Month", "Acme"}},
      {"renamed in place",
       [&] { controller->setNodeName(smartList(0), "Now"); },
       {"Now", "This Month", "Last Month", "Acme"}},
      {"reordered",
       [&] {
         // Moves "Acme" from position 3 to the front, and the other three move down by one.
         controller->setDraggedNodes({smartList(3)});
         controller->acceptDrop(logs(), 0, true);
       },
       {"Acme", "Now", "This Month", "Last Month"}},
      {"removed",
       [&] {
         // After the reordering, index 2 is "This Month", not "Last Month" as it was at the start.
         window.selection = {smartList(2)};
         controller->removeSmartList();
       },
       {"Acme", "Now", "Last Month"}},
  };
  for (const Step& step : steps) {
    step.make();
    EXPECT_EQ(stored(), step.names) << step.change;
    EXPECT_EQ(listNames(), step.names) << step.change;
  }
  // "Acme" was added as a new list. Its stored copy must have lost that mark, since Cancel deletes
  // a list that is still new.
  EXPECT_FALSE(preferences.lists_->front().isNew);
  // A fixed entry renamed in place is no smart list: nothing else changes.
  controller->setNodeName(billingIds(), "IDs");
  EXPECT_EQ(stored(), (Names{"Acme", "Now", "Last Month"}));
}

// The controller changes the selection itself after Done, a drop, Cancel and Remove. In each case
// the content, job filter and summary have to follow without a click from the user.
TEST_F(MyControllerTest, TheJobTableFollowsTheSelectionWheneverTheControllerMovesIt) {
  start();
  addJob("acme", "2024-03-05 12:00:00 +0000");
  // The expected filter is computed from the list of the selected node, so a table left on the
  // previous list's filter fails here. The request must point to the controller's own list object.
  auto shows = [&](TreeNode* node) {
    SCOPED_TRACE(nodeName(node));
    ASSERT_EQ(window.selection, std::vector<TreeNode*>{node});
    EXPECT_EQ(window.content, ContentView::Log);
    EXPECT_EQ(controller->jobDataSource().tableSearchString().text(),
              controller->SQLWhereFromSmartList(*controller->smartListFor(node)).text());
    ASSERT_TRUE(controller->summaryRequest());
    EXPECT_EQ(controller->summaryRequest()->list, controller->smartListFor(node));
  };

  // Done on a new list, added while the billing IDs were shown.
  select(billingIds());
  controller->addSmartList();
  controller->criteriaEditor().row(0).value = "acme";
  controller->doneEditFilterCriteria();
  shows(smartList(3));

  // A drop whose drag selected the moved entry ("Today" was shown).
  select(smartList(0));
  // Set directly, without the action: the drag has selected the moved entry while the job table
  // still shows "Today". The drop has to bring the table into line.
  window.selection = {smartList(3)};
  controller->setDraggedNodes({smartList(3)});
  controller->acceptDrop(logs(), 1, true);
  shows(smartList(1));

  // Cancel on a new list selects the list before it.
  select(smartList(0));
  // Four lists exist by now, so the new one gets index 4. Cancel deletes it and selects index 3,
  // "Last Month", although "Today" was shown before.
  controller->addSmartList();
  controller->cancelEditFilterCriteria();
  shows(smartList(3));

  // Remove selects the next list; once none is left, no job log is shown.
  select(smartList(1));
  // Removes "acme" at index 1; "This Month" moves up into that place and becomes the selected
  // list.
  controller->removeSmartList();
  shows(smartList(1));
  while (logs()->numberOfChildren() > 0) {
    window.selection = {smartList(0)};
    controller->removeSmartList();
  }
  EXPECT_TRUE(window.selection.empty());
  EXPECT_EQ(window.content, ContentView::Placeholder);
}

TEST_F(MyControllerTest, SelectingEntriesSwitchesContentAndFilter) {
  start();
  select(smartList(0));
  EXPECT_EQ(window.content, ContentView::Log);
  // Local midnight is 23:00:00 UTC on 4 March. The comparison is strict and uses the second
  // before, so a job stamped exactly at midnight still belongs to today.
  EXPECT_EQ(controller->jobDataSource().tableSearchString().text(),
            "WHERE job_time_stamp > '2024-03-04 22:59:59 +0000'");
  EXPECT_EQ(window.menu, (FileMenuItems{"New...", "Import..."}));

  controller->idsDataSource().setTableSearchString("ab");
  select(billingIds());
  EXPECT_EQ(window.content, ContentView::BillingIDs);
  EXPECT_EQ(controller->idsDataSource().tableSearchString(), "ab");
  // The job filter stays as the smart list left it.
  EXPECT_FALSE(controller->jobDataSource().tableSearchString().text().empty());

  select(logs());
  // The group itself stands for the whole log, so the filter of the last smart list is cleared.
  EXPECT_EQ(controller->jobDataSource().tableSearchString().text(), "");
  EXPECT_EQ(analytics.events,
            (std::vector<std::string>{"logView Smart", "billingIDsView", "logView"}));

  // Two selected rows are logged and otherwise ignored: the job log chosen before stays in view.
  window.selection = {logs(), billingIds()};
  controller->outlineViewAction();
  EXPECT_EQ(log.lines.back(), "Multiple Rows Selected");
  EXPECT_EQ(window.content, ContentView::Log);

  // A renamed fixed entry is no longer recognised.
  controller->setNodeName(billingIds(), "IDs");
  // Fixed entries are recognised by their name, so the renamed one switches nothing and the log
  // stays on screen.
  select(billingIds());
  EXPECT_EQ(window.content, ContentView::Log);
}

TEST_F(MyControllerTest, DragsReorderSmartListsWithinLogsOnly) {
  start();
  TreeNode* second = smartList(1);
  controller->setDraggedNodes({second});
  struct Case {
    const TreeNode* parent;
    int index;
    bool fromHere;
    bool accepted;
  };
  // The index is a gap between children. With three lists, 3 is the gap after the last one and
  // therefore a valid target.
  const Case cases[] = {
      {logs(), 3, true, true},        {logs(), -1, true, false},  // onto the group
      {nullptr, 0, true, false},                                  // the top level
      {billingIds(), 0, true, false}, {logs(), 0, false, false},  // another program's drag
  };
  for (const Case& c : cases)
    EXPECT_EQ(controller->validateDrop(c.parent, c.index, c.fromHere, true), c.accepted)
        << nodeName(c.parent) << " " << c.index;
  // The two fixed entries may not be moved, even to a target that would accept a smart list.
  controller->setDraggedNodes({logs()});
  EXPECT_FALSE(controller->validateDrop(logs(), 0, true, true));
  controller->setDraggedNodes({billingIds()});
  EXPECT_FALSE(controller->validateDrop(logs(), 0, true, true));

  // A list other than the dragged one is selected, to show that the selection stays with its node
  // through the move.
  window.selection = {smartList(0)};
  controller->setDraggedNodes({second});
  // The gap is counted before the dragged node is taken out. "This Month" goes from index 1 to gap
  // 3 and ends at index 2, behind "Last Month".
  controller->acceptDrop(logs(), 3, true);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"Today", "Last Month", "This Month"}));
  EXPECT_EQ(window.selection, std::vector<TreeNode*>{smartList(0)});

  controller->setDraggedNodes({smartList(2)});
  controller->acceptDrop(logs(), 0, true);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"This Month", "Today", "Last Month"}));

  // A refused drop is logged and clears the selection, while the order made by the earlier drops
  // stands and is what gets stored below.
  controller->acceptDrop(logs(), 0, false);
  EXPECT_EQ(log.lines.back(), "Invalid Drag");
  EXPECT_TRUE(window.selection.empty());
  controller->applicationWillTerminate();
  EXPECT_EQ(*(*preferences.lists_)[0].name, "This Month");
}

TEST_F(MyControllerTest, DraggedEntriesBecomeFilesWithFreeNames) {
  start();
  addId("b");
  addId("a");
  addJob("today-job", "2024-03-05 12:00:00 +0000");
  addJob("old-job", "2023-01-01 12:00:00 +0000");
  const std::filesystem::path folder = root / "drop";
  std::filesystem::create_directory(folder);
  std::ofstream(folder / "Billing IDs.txt").put('x');
  std::ofstream(folder / "Billing IDs-1.txt").put('x');
  // Matches neither ID. That both still reach the file shows that a dragged entry exports the
  // whole table and not the searched rows.
  controller->idsDataSource().setTableSearchString("zz");
  select(smartList(0));  // the job table shows "Today"
  // A copy of the filter, compared afterwards: exporting other entries needs other filters, and
  // the table on screen must get its own back.
  const auto shownFilter = controller->jobDataSource().tableSearchString();

  auto names = controller->namesOfPromisedFiles(folder, {billingIds(), logs(), smartList(0)});
  // Two names are already taken, so the suffix counts up to -2. The results follow the order of
  // the dragged entries.
  EXPECT_EQ(names, (std::vector<std::string>{"Billing IDs-2.txt", "Logs.csv", "Today.csv"}));
  // The IDs come out sorted, not in the order they were added, and no newline follows the last
  // one.
  EXPECT_EQ(readFile(folder / "Billing IDs-2.txt"), "a\nb");
  EXPECT_NE(readFile(folder / "Logs.csv").find("old-job"), std::string::npos);
  EXPECT_EQ(readFile(folder / "Today.csv").find("old-job"), std::string::npos);
  EXPECT_NE(readFile(folder / "Today.csv").find("today-job"), std::string::npos);
  EXPECT_EQ(controller->idsDataSource().tableSearchString(), "zz");
  EXPECT_EQ(controller->jobDataSource().tableSearchString(), shownFilter);

  controller->setNodeName(billingIds(), "Renamed");
  // An entry that is neither a log nor recognised as the billing IDs yields a file with an error
  // text in place of data.
  EXPECT_EQ(controller->namesOfPromisedFiles(folder, {billingIds()}),
            std::vector<std::string>{"ERROR.csv"});
  EXPECT_EQ(readFile(folder / "ERROR.csv"),
            "Illegal Drag Operation perfromed by quirePad Manager 6367");
}

TEST_F(MyControllerTest, AnEmptyTableStopsTheDragWithABeep) {
  start();
  const std::filesystem::path folder = root / "drop";
  std::filesystem::create_directory(folder);
  // The log has something to export, so the empty result comes from the empty ID table, which ends
  // the drag before the log's turn.
  addJob("x", "2024-03-05 12:00:00 +0000");
  EXPECT_TRUE(controller->namesOfPromisedFiles(folder, {billingIds(), logs()}).empty());
  EXPECT_EQ(window.beeps, 1);
  EXPECT_EQ(log.lines.back(), "IDs table is empty can not save!");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // Names never reach into a subfolder.
  EXPECT_EQ(promisedFileName(folder, "a/b", "csv"), folder / "a-b.csv");
}

// A folder that cannot take the file (here one that is gone, which even root cannot write into):
// no entry may be handed to the drop target as written, and the user learns which failed.
TEST_F(MyControllerTest, FilesThatCannotBeWrittenAreNotReturnedAndAreNamedInAnAlert) {
  start();
  addId("a");
  addJob("today-job", "2024-03-05 12:00:00 +0000");
  const std::filesystem::path gone = root / "gone";
  // Each case lists the dragged entries and the quoted file names that the alert has to mention.
  struct Case {
    std::vector<TreeNode*> nodes;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {{billingIds()}, {"\"Billing IDs.txt\""}},
      {{logs()}, {"\"Logs.csv\""}},
      {{smartList(0)}, {"\"Today.csv\""}},
      {{logs(), billingIds(), smartList(0)},
       {"\"Logs.csv\"", "\"Billing IDs.txt\"", "\"Today.csv\""}},
  };
  for (const Case& c : cases) {
    window.alerts.clear();
    window.alertTexts.clear();
    EXPECT_TRUE(controller->namesOfPromisedFiles(gone, c.nodes).empty());
    // One alert covers the whole drag, however many of its files failed.
    ASSERT_EQ(window.alerts.size(), 1u);
    for (const std::string& name : c.named)
      EXPECT_NE(window.alertTexts.back().find(name), std::string::npos) << name;
    EXPECT_NE(window.alertTexts.back().find(gone.string()), std::string::npos);
  }
  // The export must not create the missing folder on its own.
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_EQ(window.beeps, 0);

  // A folder that takes them: the same entries are written and no alert comes.
  std::filesystem::create_directory(gone);
  window.alerts.clear();
  EXPECT_EQ(controller->namesOfPromisedFiles(gone, {logs(), billingIds()}),
            (std::vector<std::string>{"Logs.csv", "Billing IDs.txt"}));
  EXPECT_TRUE(window.alerts.empty());
}

TEST_F(MyControllerTest, ContextMenuOnlyForLogEntries) {
  start();
  // Asking for the menu selects the entry and shows it too, without a separate click. For the
  // billing IDs no menu comes back and the content stays.
  EXPECT_TRUE(controller->menuForItem(smartList(1)));
  EXPECT_EQ(window.selection, std::vector<TreeNode*>{smartList(1)});
  EXPECT_EQ(window.content, ContentView::Log);
  EXPECT_FALSE(controller->menuForItem(billingIds()));
  EXPECT_EQ(window.content, ContentView::Log);
}

// Cancel depends on whether the list was ever confirmed: a new one is deleted and the list before
// it selected, a stored one is left as it was.
TEST_F(MyControllerTest, AddThenCancelDeletesTheNewList) {
  start();
  window.selection = {};
  controller->addSmartList();
  EXPECT_TRUE(window.editorOpen);
  EXPECT_EQ(window.selection, std::vector<TreeNode*>{smartList(3)});
  EXPECT_EQ(controller->criteriaEditor().title, "Untitled");
  controller->cancelEditFilterCriteria();
  EXPECT_FALSE(window.editorOpen);
  EXPECT_EQ(listNames(), (std::vector<std::string>{"Today", "This Month", "Last Month"}));
  EXPECT_EQ(window.selection, std::vector<TreeNode*>{smartList(2)});

  // Cancel on a stored list changes nothing.
  controller->editFilterCriteria();
  // The editor works on its own copy of the title, which reaches the list at Done.
  controller->criteriaEditor().title = "Changed";
  controller->cancelEditFilterCriteria();
  EXPECT_EQ(listNames().back(), "Last Month");
}

TEST_F(MyControllerTest, DoneStoresTheEditorIntoTheListAndFiltersTheJobs) {
  start();
  controller->addSmartList();
  CriteriaEditor& editor = controller->criteriaEditor();
  editor.title = "Acme";
  editor.type = "any";
  // Just the value is filled in. The field and operator come from the row a new list starts with,
  // billing_id and contains.
  editor.row(0).value = "ACME";
  controller->doneEditFilterCriteria();
  const SmartList& list = controller->smartLists().back();
  EXPECT_FALSE(list.isNew);
  EXPECT_EQ(list.type, "any");
  EXPECT_EQ(list.criteria, (std::vector<Criterion>{{"billing_id", "contains", "ACME"}}));
  EXPECT_EQ(nodeName(smartList(3)), "Acme");
  EXPECT_EQ(controller->jobDataSource().tableSearchString().text(),
            "WHERE billing_id LIKE '%ACME%'");

  // Stored once, a later Cancel keeps it.
  controller->editFilterCriteria();
  controller->cancelEditFilterCriteria();
  EXPECT_EQ(controller->smartLists().size(), 4u);

  // Done applies to the selected smart list. With the billing IDs selected there is none, so it
  // beeps.
  window.selection = {billingIds()};
  controller->doneEditFilterCriteria();
  EXPECT_EQ(window.beeps, 1);
  EXPECT_FALSE(window.editorOpen);
}

TEST_F(MyControllerTest, RemoveSelectsTheNextOrThePreviousList) {
  start();
  // From three lists, removing index 1 selects the one that moves into its place. Removing the
  // last position then falls back to index 0, and with nothing selected a further call beeps.
  window.selection = {smartList(1)};
  controller->removeSmartList();
  EXPECT_EQ(listNames(), (std::vector<std::string>{"Today", "Last Month"}));
  EXPECT_EQ(window.selection, std::vector<TreeNode*>{smartList(1)});
  controller->removeSmartList();
  EXPECT_EQ(window.selection, std::vector<TreeNode*>{smartList(0)});
  controller->removeSmartList();
  EXPECT_TRUE(window.selection.empty());
  EXPECT_EQ(logs()->numberOfChildren(), 0);
  controller->removeSmartList();
  EXPECT_EQ(window.beeps, 1);
}

TEST_F(MyControllerTest, SummaryAndSaveFollowTheSelection) {
  start();
  window.selection = {};
  EXPECT_FALSE(controller->summaryRequest());
  window.selection = {logs()};
  ASSERT_TRUE(controller->summaryRequest());
  // A request without a list means the summary of the whole log, as distinct from no request at
  // all.
  EXPECT_EQ(controller->summaryRequest()->list, nullptr);
  window.selection = {smartList(2)};
  EXPECT_EQ(*controller->summaryRequest()->list->name, "Last Month");
  window.selection = {billingIds()};
  EXPECT_FALSE(controller->summaryRequest());

  using T = MyController::SaveTarget;
  // The billing IDs are selected, but the action never ran, so no table has been shown and there
  // is nothing to save. The summary request, in contrast, reads the selection directly.
  EXPECT_EQ(controller->saveTarget(false), T::None);
  select(billingIds());
  EXPECT_EQ(controller->saveTarget(false), T::BillingIDs);
  // With true as the argument the summary is the target, whatever table is behind it.
  EXPECT_EQ(controller->saveTarget(true), T::Summary);
  select(logs());
  EXPECT_EQ(controller->saveTarget(false), T::Jobs);
}

TEST_F(MyControllerTest, RemoveRowsActsOnTheShownTable) {
  start();
  addId("a");
  addId("b");
  addJob("x", "2024-03-05 12:00:00 +0000");
  const int first[] = {0};
  select(billingIds());
  // Billing IDs go without a question: the callback would refuse, yet the row is removed. Jobs are
  // deleted after the callback has agreed.
  EXPECT_TRUE(controller->removeSelectedRows(first, [] { return false; }));
  EXPECT_EQ(controller->idsDataSource().numberOfRows(), 1);
  EXPECT_EQ(window.sounds, std::vector<std::string>{"poof item off dock"});
  select(logs());
  EXPECT_FALSE(controller->removeSelectedRows(first, [] { return false; }));
  EXPECT_EQ(window.sounds.size(), 1u);  // nothing removed, nothing heard
  EXPECT_TRUE(controller->removeSelectedRows(first, [] { return true; }));
  EXPECT_EQ(controller->jobDataSource().numberOfRows(), 0);
  EXPECT_EQ(window.sounds, (std::vector<std::string>{"poof item off dock", "poof item off dock"}));
}

TEST_F(MyControllerTest, TheEndOfAnImportShowsTheIdsWithItsSound) {
  start();
  select(billingIds());
  const std::filesystem::path file = root / "ids.txt";
  std::ofstream(file) << "b\na\n";
  const ImportResult result = backGroundImportIDs(controller->dbPath(), {&file, 1}, log);
  EXPECT_TRUE(result.complete());
  EXPECT_TRUE(window.sounds.empty());
  // Selecting the entry may already have raised the counter, so the test measures the one change
  // that the end of the import adds.
  const int changes = window.idsChanges;
  controller->didFinishImportingIDs(result);
  EXPECT_EQ(window.sounds, std::vector<std::string>{"Volume Mount"});
  EXPECT_EQ(window.idsChanges, changes + 1);
  EXPECT_EQ(controller->idsDataSource().numberOfRows(), 2);
  EXPECT_EQ(controller->idsDataSource().objectValue(0), "a");
  EXPECT_TRUE(window.alerts.empty());
}

TEST_F(MyControllerTest, NewOpensOnlyTheIdItAddedAndBeepsWhenItCannotAdd) {
  start();
  addId("ACME-100");
  select(billingIds());
  db::Connection other(controller->dbPath());
  // Takes the write lock and leaves reading possible, so the failure comes from the insert itself
  // and shows as a beep with no row to edit.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE TRANSACTION;"));
  EXPECT_EQ(controller->addToIDsTable(), std::nullopt);
  EXPECT_EQ(window.beeps, 1);
  ASSERT_TRUE(other.exec("COMMIT;"));

  // The result is the row of the new, still empty ID. An empty text sorts before "ACME-100", so it
  // is row 0.
  EXPECT_EQ(controller->addToIDsTable(), 0);
  EXPECT_EQ(window.beeps, 1);
  EXPECT_EQ(controller->idsDataSource().objectValue(0), "");
  EXPECT_EQ(controller->idsDataSource().objectValue(1), "ACME-100");
}

TEST_F(MyControllerTest, SummaryPagesNameTheirList) {
  start();
  addJob("ACME", "2024-03-05 12:00:00 +0000");
  // A null list asks for the whole log, and the page title then names the group instead of a smart
  // list.
  auto all = controller->showSummaryFor(nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->title, "Summary of Logs");
  EXPECT_NE(all->markup.html.find("ACME"), std::string::npos);
  auto today = controller->showSummaryFor(&controller->smartLists()[0]);
  ASSERT_TRUE(today);
  EXPECT_EQ(today->title, "Summary of Today");
}

TEST_F(MyControllerTest, ThePopUpStoresTheExportFormatAtOnce) {
  start();
  // Nothing is stored yet, and CSV is the default. Afterwards a tab stands for the other format
  // and a comma for CSV, written as soon as the choice is made.
  EXPECT_TRUE(controller->exportAsCsv());
  controller->setSavePanelType(false);
  EXPECT_EQ(preferences.delimiter_, "\t");
  EXPECT_FALSE(controller->exportAsCsv());
  controller->setSavePanelType(true);
  EXPECT_EQ(preferences.delimiter_, ",");
}

}  // namespace
}  // namespace qp::manager
