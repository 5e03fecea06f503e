// The console's window on the offscreen platform: a temporary database, the source list, the
// two tables, the toolbar's states, the editor sheet and files promised by drags.
#include "manager/app/ui/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitterHandle>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <fstream>

#include "common/database/connection.h"
#include "common/qt/window_title_width.h"
#include "manager/app/logic/pdf_join.h"
#include "manager/app/tests/console_fakes.h"
#include "manager/app/ui/canberra_sounds.h"
#include "manager/app/ui/criteria_editor_dialog.h"
#include "manager/app/ui/image_and_text_cell.h"
#include "manager/app/ui/print_hand_off.h"
#include "manager/app/ui/qp_toolbar.h"
#include "manager/app/ui/source_list_model.h"
#include "manager/app/ui/split_views.h"
#include "manager/app/ui/summary_renderer.h"
#include "manager/app/ui/summary_window.h"
#include "manager/app/ui/table_printer.h"
#include "manager/app/ui/toolbar_customization_dialog.h"
#include "manager/core/tests/fake_log.h"
#include "manager/core/tests/file_contents.h"
#include "testing/scoped_config_home.h"
#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

using testing::FakeLog;
using testing::FixedClock;
using testing::MemoryPreferences;
using testing::RecordingAnalytics;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const DatabaseLocations where{root / "central", root / "central/core.db", root / "user",
                                  root / "user/core.db"};
    controller = std::make_unique<MyController>(ConsoleEnvironment{
        where, preferences, [this] { return serverName; }, log, clock, zone, analytics});
    std::filesystem::create_directories(root / "drags");
    window = makeWindow();
  }
  // A window over the console's preferences file as the program keeps it.
  std::unique_ptr<ConsoleMainWindow> makeWindow() {
    return std::make_unique<ConsoleMainWindow>(
        *controller, ConsoleServices{nullptr, root / "drags", layout, log});
  }

  void start() {
    controller->awakeFromNib(*window);
    window->resize(1100, 680);
    QApplication::processEvents();
  }

  // The console quit and started again with what it stored.
  void restart() {
    window.reset();
    window = makeWindow();
    start();
  }

  static void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }

  // What the next start of the console reads.
  PreferencesStore storedPreferences() {
    return PreferencesStore(std::string(kManagerDomain), Paths(root / "root"));
  }

  void fill() {
    db::Connection db(root / "user/core.db");
    const char* ids[] = {"ACME-100", "ACME-200", "Beta Corp", "Delta/Design", "internal"};
    for (const char* id : ids) {
      db::Statement insert(db, "INSERT INTO ids (txt) VALUES (?1);");
      insert.bindText(1, id).run();
    }
    const char* documents[] = {"Quarterly report.pdf", "Invoice 2024-031.pdf", "Poster A3.png",
                               "Minutes.docx",         "Floor plan.pdf",       "Budget.xlsx"};
    for (int i = 0; i < 24; ++i) {
      db::Statement insert(
          db,
          "INSERT INTO job (billing_id, document_name, page_count, copy_count, "
          "colour, media, media_type, job_time_stamp, device_name, login_name) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 'A4', 'plain', ?6, 'Office-Laser', 'anna');");
      insert.bindText(1, ids[i % 5]).bindText(2, documents[i % 6]);
      insert.bindInt(3, 1 + (i * 7) % 12).bindInt(4, 1 + i % 3).bindInt(5, i % 4 == 0);
      insert.bindText(6, formatUtcStamp(clock.now() - i * 20000));
      insert.run();
    }
  }

  // Jobs one second apart, the newest first, whose document names need quoting in a CSV file.
  void addJobs(int count, const std::function<std::string(int row)>& billingId) {
    db::Connection db(root / "user/core.db");
    db.exec("BEGIN;");
    db::Statement insert(db,
                         "INSERT INTO job (billing_id, document_name, job_time_stamp, page_count, "
                         "copy_count) VALUES (?1, 'a, \"b\"', ?2, 2, 1);");
    for (int row = 0; row < count; ++row) {
      insert.reset();
      insert.bindText(1, billingId(row)).bindText(2, formatUtcStamp(clock.now() - row)).run();
    }
    db.exec("COMMIT;");
  }

  QModelIndex indexOf(TreeNode* node) {
    auto* model = static_cast<SourceListModel*>(window->sourceList()->model());
    return model->indexOf(node);
  }

  void click(TreeNode* node) {
    window->sourceList()->setCurrentIndex(indexOf(node));
    window->outlineViewAction();
    QApplication::processEvents();
  }

  bool enabled(ToolbarItem item) { return window->toolbarAction(item)->isEnabled(); }

  qp::testing::TempFolder root;
  qp::testing::ScopedConfigHome configHome{root / "config"};
  MemoryPreferences preferences;
  std::optional<std::string> serverName;
  FakeLog log;
  FixedClock clock{1709645400};
  FixedOffsetTimeZone zone{3600};
  RecordingAnalytics analytics;
  PreferencesStore consolePreferences = storedPreferences();
  WindowLayoutStore layout{consolePreferences};
  std::unique_ptr<MyController> controller;
  std::unique_ptr<ConsoleMainWindow> window;
};

TEST_F(MainWindowTest, OpensTheDatabaseAndSwitchesBetweenItsViews) {
  start();
  fill();
  auto* list = window->sourceList();
  ASSERT_EQ(list->model()->rowCount(), 2);
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Logs");
  EXPECT_EQ(list->model()->rowCount(list->model()->index(0, 0)), 3);
  EXPECT_TRUE(list->isExpanded(list->model()->index(0, 0)));
  EXPECT_EQ(window->windowTitle(), "quirePad Manager");
  for (ToolbarItem item : {ToolbarItem::Import, ToolbarItem::Export, ToolbarItem::Summary,
                           ToolbarItem::New, ToolbarItem::Delete})
    EXPECT_FALSE(enabled(item)) << toolbarIdentifier(item);

  click(controller->treeData().lastChild());
  EXPECT_EQ(controller->contentView(), ContentView::BillingIDs);
  EXPECT_EQ(window->idsTable()->model()->rowCount(), 5);
  EXPECT_EQ(window->idsTable()->model()->index(0, 0).data().toString(), "ACME-100");
  EXPECT_TRUE(enabled(ToolbarItem::New));
  EXPECT_TRUE(enabled(ToolbarItem::Import));
  EXPECT_FALSE(enabled(ToolbarItem::Summary));
  EXPECT_EQ(window->fileNewItem()->text(), "New Billing ID...");
  EXPECT_TRUE(window->fileNewItem()->isEnabled());

  window->searchField()->setText("acme");
  EXPECT_EQ(window->idsTable()->model()->rowCount(), 2);
  window->searchField()->clear();

  click(controller->logsGroup());
  EXPECT_EQ(window->shownContent(), window->jobTable());
  EXPECT_EQ(window->jobTable()->model()->rowCount(), 24);
  EXPECT_TRUE(enabled(ToolbarItem::Summary));
  EXPECT_TRUE(enabled(ToolbarItem::Delete));
  EXPECT_FALSE(enabled(ToolbarItem::New));
  EXPECT_FALSE(window->fileNewItem()->isEnabled());

  click(controller->logsGroup()->firstChild());  // "Today": local midnight is 23:00 UTC
  const int today = window->jobTable()->model()->rowCount();
  EXPECT_GT(today, 0);
  EXPECT_LT(today, 24);
  EXPECT_TRUE(window->jobTable()->model()->index(0, 0).data().toString().startsWith("Today"));

  // For a look by eye: QP_CONSOLE_SCREENSHOTS names a folder for pictures of the window.
  if (const char* folder = std::getenv("QP_CONSOLE_SCREENSHOTS")) {
    const QString base = QString(folder) + "/";
    window->show();
    auto settle = [] {
      for (int i = 0; i < 20; ++i) QApplication::processEvents();
    };
    click(controller->logsGroup()->firstChild());
    settle();
    window->grab().save(base + "log.png");
    click(controller->treeData().lastChild());
    settle();
    window->grab().save(base + "billing_ids.png");
    window->sourceList()->setCurrentIndex(indexOf(controller->logsGroup()->firstChild()));
    controller->editFilterCriteria();
    settle();
    window->criteriaEditor()->grab().save(base + "editor.png");
  }
}

// Type-ahead in the job table of a large log, sorted by document name: the first row in that
// order that begins with the typed text is selected, however far beyond the rows read it lies;
// a text that no row begins with selects nothing, and so does the time order, whose shown
// texts ("Today ...") do not follow the stored ones.
TEST_F(MainWindowTest, TypeAheadFindsTheFirstMatchingRowBeyondTheRowsRead) {
  start();
  {
    db::Connection db(root / "user/core.db");
    db.exec("BEGIN;");
    db::Statement insert(db,
                         "INSERT INTO job (document_name, job_time_stamp, page_count, copy_count) "
                         "VALUES (?1, ?2, 1, 1);");
    for (int i = 0; i < 30000; ++i) {
      insert.reset();
      const std::string name = i % 1000 == 7   ? "Budget " + std::to_string(i) + ".xlsx"
                               : i % 1000 == 9 ? "budget " + std::to_string(i) + ".ods"
                                               : "Brief " + std::to_string(100000 + i) + ".pdf";
      insert.bindText(1, name).bindText(2, formatUtcStamp(clock.now() - i)).run();
    }
    db.exec("COMMIT;");
  }
  click(controller->logsGroup());
  dragTable* table = window->jobTable();
  const int documents = 2;  // the column of document names
  ASSERT_EQ(controller->jobDataSource().columns()[documents], "document_name");
  table->sortByColumn(documents, Qt::AscendingOrder);
  ASSERT_EQ(table->model()->rowCount(), 30000);
  table->setCurrentIndex(table->model()->index(0, documents));
  ASSERT_TRUE(table->model()->index(0, documents).data().toString().startsWith("Brief"));
  auto type = [&](const char* text) {
    QTest::qWait(QApplication::keyboardInputInterval() + 50);  // a new search
    QTest::keyClicks(table, text);
  };
  auto selected = [&] {
    const auto rows = table->selectionModel()->selectedRows();
    return rows.size() == 1 ? table->model()->index(rows.front().row(), documents).data().toString()
                            : QString("<%1 rows>").arg(rows.size());
  };

  type("budget");
  EXPECT_EQ(table->currentIndex().row(), 29940);  // after every "Brief", upper case first
  EXPECT_EQ(selected(), "Budget 10007.xlsx");
  type("budget 2009");  // none in upper case
  EXPECT_EQ(selected(), "budget 2009.ods");
  type("bux");
  EXPECT_EQ(selected(), "<0 rows>");

  table->sortByColumn(documents, Qt::DescendingOrder);
  table->setCurrentIndex(table->model()->index(0, documents));
  type("BRIEF 1000");
  EXPECT_EQ(selected(), "Brief 100099.pdf");

  table->sortByColumn(0, Qt::DescendingOrder);  // by time
  table->setCurrentIndex(table->model()->index(5, documents));
  type("b");
  EXPECT_EQ(selected(), "<0 rows>");
}

// The billing-ID list finds its first ID in its own (case-insensitive) order in the same way.
TEST_F(MainWindowTest, TypeAheadInTheBillingIdListFindsTheFirstIdInItsOrder) {
  start();
  fill();
  click(controller->treeData().lastChild());
  dragTable* table = window->idsTable();
  table->setCurrentIndex(table->model()->index(4, 0));
  QTest::keyClicks(table, "del");
  EXPECT_EQ(table->currentIndex().data().toString(), "Delta/Design");
  QTest::qWait(QApplication::keyboardInputInterval() + 50);
  QTest::keyClicks(table, "acme");
  EXPECT_EQ(table->currentIndex().data().toString(), "ACME-100");
}

// The export of a large log runs behind a progress dialog; its Cancel leaves no file. The log is
// large enough for the click to come long before the export's end.
TEST_F(MainWindowTest, ExportRunsBehindAProgressDialogWhoseCancelLeavesNoFile) {
  constexpr int kJobs = 200000;
  start();
  addJobs(kJobs, [](int row) { return "b" + std::to_string(row % 97); });
  click(controller->logsGroup());
  const std::filesystem::path folder = root / "exports";
  std::filesystem::create_directory(folder);
  auto waitForTheEnd = [this] {
    for (int turn = 0; turn < 6000 && window->exportRunning(); ++turn) QTest::qWait(10);
    return !window->exportRunning();
  };

  window->exportJobs(folder / "jobs.csv");
  ASSERT_NE(window->exportProgress(), nullptr);
  EXPECT_TRUE(window->exportProgress()->isVisible());
  EXPECT_EQ(window->exportProgress()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window->exportProgress()->maximum(), kJobs);
  // Wide enough for its title beside the window manager's buttons.
  EXPECT_GE(window->exportProgress()->width(), windowTitleWidth("Export Logs"));
  ASSERT_TRUE(waitForTheEnd());
  EXPECT_EQ(window->exportProgress(), nullptr);
  std::vector<int> rows(kJobs);
  for (int row = 0; row < kJobs; ++row) rows[static_cast<std::size_t>(row)] = row;
  ASSERT_TRUE(controller->jobDataSource().writeToFile(root / "same.csv", rows));
  EXPECT_EQ(testing::contentsOf(folder / "jobs.csv"), testing::contentsOf(root / "same.csv"));

  window->exportJobs(folder / "cancelled.csv");
  ASSERT_NE(window->exportProgress(), nullptr);
  QPushButton* cancel = window->exportProgress()->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "Cancel");
  cancel->click();
  ASSERT_TRUE(waitForTheEnd());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"jobs.csv"});
}

TEST_F(MainWindowTest, SyncedDatabaseShowsRowsButRefusesChanges) {
  serverName = "office-server";
  start();
  fill();
  click(controller->treeData().lastChild());
  EXPECT_EQ(window->idsTable()->model()->rowCount(), 5);
  EXPECT_EQ(window->idsTable()->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_FALSE(window->idsTable()->model()->flags(window->idsTable()->model()->index(0, 0)) &
               Qt::ItemIsEditable);
  EXPECT_FALSE(enabled(ToolbarItem::New));
  EXPECT_FALSE(enabled(ToolbarItem::Delete));
  EXPECT_TRUE(enabled(ToolbarItem::Export));
  EXPECT_FALSE(window->fileNewItem()->isEnabled());
}

TEST_F(MainWindowTest, NewEditsOnlyTheIdItAdded) {
  start();
  fill();
  window->show();
  click(controller->treeData().lastChild());
  dragTable* table = window->idsTable();
  auto editorOpen = [&] {
    const auto editors = table->viewport()->findChildren<QLineEdit*>();
    return std::any_of(editors.begin(), editors.end(),
                       [](const QLineEdit* editor) { return editor->isVisible(); });
  };
  auto typeIntoEditor = [&](const char* text) {
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
  };
  auto storedIds = [&] {
    std::vector<std::string> ids;
    db::Connection db(root / "user/core.db");
    db::Statement all(db, "SELECT txt FROM ids ORDER BY txt;");
    while (all.step() == db::Statement::Step::Row) ids.push_back(all.columnText(0));
    return ids;
  };

  // Another program holds the write lock: nothing is added, no row is opened and an alert gives
  // SQLite's reason.
  {
    db::Connection other(root / "user/core.db");
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE TRANSACTION;"));
    window->addToIDsTable();
    QApplication::processEvents();
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(table->selectionModel()->selectedRows().empty());
    ASSERT_TRUE(other.exec("COMMIT;"));
  }
  QMessageBox* alert = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) alert = box;
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), "Couldn't add a billing ID");
  EXPECT_TRUE(alert->informativeText().contains("database is locked"));
  alert->close();
  settle();
  window->activateWindow();
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), "ACME-100");

  window->addToIDsTable();
  QApplication::processEvents();
  ASSERT_TRUE(editorOpen());
  typeIntoEditor("NEW-1");
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"ACME-100", "ACME-200", "Beta Corp",
                                                   "Delta/Design", "NEW-1", "internal"}));
}

TEST_F(MainWindowTest, PrintingATablePrintsThePagesOfTheChosenRangeInTurns) {
  start();
  {
    db::Connection db(root / "user/core.db");
    ASSERT_TRUE(db.exec("BEGIN;"));
    db::Statement insert(db,
                         "INSERT INTO job (billing_id, document_name, page_count, copy_count, "
                         "job_time_stamp) VALUES (?1, ?2, ?3, 1, ?4);");
    for (int i = 0; i < 3000; ++i) {
      insert.reset();
      insert.bindText(1, "ACME-" + std::to_string(i % 7))
          .bindText(2, "Document " + std::to_string(i) + ".pdf")
          .bindInt(3, 1 + i % 9)
          .bindText(4, formatUtcStamp(clock.now() - i * 600));
      ASSERT_TRUE(insert.run());
    }
    ASSERT_TRUE(db.exec("COMMIT;"));
  }
  click(controller->logsGroup());
  ASSERT_EQ(window->jobTable()->model()->rowCount(), 3000);

  struct Case {
    int from, to;  // 0, 0: all pages
    int first;     // the first page printed, from 0
    int pages;     // 0: every page
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 1, 0, 1}, Case{2, 3, 1, 2}}) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    const std::filesystem::path pdf = root / "jobs.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    printer.setPageLayout(SummaryWindow::pageLayout());
    if (c.from) {
      printer.setPrintRange(QPrinter::PageRange);
      printer.setFromTo(c.from, c.to);
    }
    TablePrinter run(*window->jobTable(), printer);
    const TablePages& pages = run.pages();
    // Whole pages of rows, and every row on one of them.
    EXPECT_GT(pages.rowsPerPage, 27);
    EXPECT_EQ(pages.pageCount, (3000 + pages.rowsPerPage - 1) / pages.rowsPerPage);
    const int expected = c.pages ? c.pages : pages.pageCount;
    EXPECT_EQ(run.span(), (PageSpan{c.first, c.first + expected}));

    QSignalSpy progress(&run, &TablePrinter::progress);
    QSignalSpy finished(&run, &TablePrinter::finished);
    ASSERT_TRUE(run.start());
    // The pages are painted in later turns of the event loop, not inside start().
    EXPECT_TRUE(finished.isEmpty());
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.takeFirst().at(0).toBool());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), expected);
    EXPECT_EQ(pdfPageCount(pdf), expected);

    if (const char* folder = std::getenv("QP_CONSOLE_SCREENSHOTS"); folder && !c.from)
      std::filesystem::copy_file(pdf, std::filesystem::path(folder) / "jobs.pdf",
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

TEST_F(MainWindowTest, ACancelledTablePrintStopsAndAPrintToFileGetsTheWholeSpool) {
  start();
  addJobs(3000, [](int row) { return "ACME-" + std::to_string(row % 7); });
  click(controller->logsGroup());
  const QString spoolFile = QString::fromStdString((root / "spool.pdf").string());
  QPrinter chosen(QPrinter::HighResolution);
  chosen.setOutputFormat(QPrinter::PdfFormat);
  chosen.setOutputFileName(QString::fromStdString((root / "chosen.pdf").string()));
  chosen.setPrintRange(QPrinter::PageRange);
  chosen.setFromTo(2, 4);
  const auto spool = spoolPrinterFor(chosen, spoolFile);
  {
    TablePrinter run(*window->jobTable(), *spool);
    QSignalSpy finished(&run, &TablePrinter::finished);
    ASSERT_TRUE(run.start());
    run.cancel();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.takeFirst().at(0).toBool());
    settle();
    EXPECT_TRUE(finished.isEmpty());  // no page after the cancel
  }
  TablePrinter run(*window->jobTable(), *spool);
  EXPECT_EQ(run.span(), (PageSpan{1, 4}));
  QSignalSpy finished(&run, &TablePrinter::finished);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(finished.wait(30000));
  EXPECT_EQ(sendPdfToPrinter(spoolFile, chosen, "Logs"), QString());
  EXPECT_EQ(pdfPageCount(root / "chosen.pdf"), 3);
}

TEST_F(MainWindowTest, TheDeleteConfirmationShowsItsWholeTitle) {
  start();
  fill();
  window->show();
  click(controller->logsGroup());
  window->jobTable()->selectRow(0);
  int width = 0;
  QString title;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    width = box->width();
    box->reject();
  });
  window->removeSelectedRowsFromTableView();
  EXPECT_EQ(title, "quirePad Manager");
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  // Room for the title in the window manager's font beside its buttons.
  EXPECT_GE(width, QFontMetrics(titleFont).horizontalAdvance(title) + 150);
  EXPECT_EQ(window->jobTable()->model()->rowCount(), 24);  // declined: nothing deleted
}

TEST_F(MainWindowTest, DraggedEntriesWriteTheirFilesWhenTheTargetAsksForThem) {
  start();
  fill();
  auto* model = window->sourceList()->model();
  std::unique_ptr<QMimeData> data(model->mimeData({indexOf(controller->logsGroup())}));
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->hasFormat(kSourceListPboardType));
  EXPECT_EQ(data->text(), "({Logs})");
  EXPECT_TRUE(std::filesystem::is_empty(root / "drags"));  // nothing written before the drop
  const QList<QUrl> urls = data->urls();
  ASSERT_EQ(urls.size(), 1);
  const std::filesystem::path file = urls[0].toLocalFile().toStdString();
  EXPECT_EQ(file.filename(), "Logs.csv");
  const std::string csv = testing::contentsOf(file);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 24);  // header + 24 rows

  // Only this list's own drag may reorder smart lists; another console's drag of the same type
  // carries nodes of another process.
  const QModelIndex logs = indexOf(controller->logsGroup());
  std::unique_ptr<QMimeData> own(
      model->mimeData({indexOf(controller->logsGroup()->childAtIndex(1))}));
  EXPECT_TRUE(model->canDropMimeData(own.get(), Qt::MoveAction, 3, 0, logs));
  QMimeData foreign;
  foreign.setData(kSourceListPboardType, {});
  EXPECT_FALSE(model->canDropMimeData(&foreign, Qt::MoveAction, 3, 0, logs));

  // Rows of the job table leave as Untitled.csv.
  click(controller->logsGroup());
  auto* jobs = window->jobTable()->model();
  std::unique_ptr<QMimeData> rows(jobs->mimeData({jobs->index(0, 0), jobs->index(1, 0)}));
  ASSERT_EQ(rows->urls().size(), 1);
  EXPECT_EQ(rows->urls()[0].fileName(), "Untitled.csv");

  // The billing-ID list takes dropped text files only, and never its own promises.
  click(controller->treeData().lastChild());
  auto* ids = window->idsTable()->model();
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b.csv")});
  EXPECT_FALSE(ids->canDropMimeData(&dropped, Qt::CopyAction, -1, -1, {}));
  dropped.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
  EXPECT_TRUE(ids->canDropMimeData(&dropped, Qt::CopyAction, -1, -1, {}));
  std::unique_ptr<QMimeData> promise(ids->mimeData({ids->index(0, 0)}));
  EXPECT_FALSE(ids->canDropMimeData(promise.get(), Qt::CopyAction, -1, -1, {}));
}

// Where the drag folder cannot take a file (here it is a plain file), dragged rows promise no
// file and the user is told which one failed.
TEST_F(MainWindowTest, DraggedRowsThatCannotBeWrittenPromiseNothingAndAreNamed) {
  start();
  fill();
  std::filesystem::remove_all(root / "drags");
  std::ofstream(root / "drags") << "in the way";
  click(controller->logsGroup());  // both tables show their rows
  click(controller->treeData().lastChild());
  struct Case {
    QAbstractItemModel* model;
    const char* name;
  };
  const Case cases[] = {{window->idsTable()->model(), "Untitled.txt"},
                        {window->jobTable()->model(), "Untitled.csv"}};
  for (const Case& c : cases) {
    std::unique_ptr<QMimeData> rows(c.model->mimeData({c.model->index(0, 0)}));
    ASSERT_TRUE(rows);
    EXPECT_TRUE(rows->urls().isEmpty()) << c.name;
    QMessageBox* alert = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) alert = box;
    ASSERT_NE(alert, nullptr) << c.name;
    EXPECT_EQ(alert->text(), "The file could not be written");
    EXPECT_TRUE(alert->informativeText().contains(c.name))
        << alert->informativeText().toStdString();
    alert->close();
    delete alert;
  }
}

TEST_F(MainWindowTest, EditorSheetAddsRowsAndStoresTheList) {
  start();
  controller->addSmartList();
  CriteriaEditorDialog* editor = window->criteriaEditor();
  ASSERT_TRUE(editor->isVisible());
  ASSERT_EQ(editor->rowWidgets().size(), 1u);
  EXPECT_FALSE(editor->rowWidgets()[0].remove->isEnabled());
  QApplication::processEvents();
  const int oneRow = editor->height();

  controller->criteriaEditor().addFilterCriterion();
  editor->showEditor();
  ASSERT_EQ(editor->rowWidgets().size(), 2u);
  EXPECT_TRUE(editor->rowWidgets()[0].remove->isEnabled());
  QApplication::processEvents();
  // The sheet grows by one row's height.
  EXPECT_EQ(editor->height(), oneRow + CriteriaEditorDialog::kRowHeight);

  // The second row becomes "colour is on": no value field.
  const auto& row = editor->rowWidgets()[1];
  row.field->setCurrentIndex(2);
  emit row.field->activated(2);
  EXPECT_TRUE(row.value->isHidden());
  EXPECT_EQ(row.op->count(), 2);
  editor->titleField()->setText("Colour jobs");
  editor->typePopUp()->setCurrentIndex(1);
  editor->doneEditing();
  EXPECT_FALSE(editor->isVisible());
  const SmartList& list = controller->smartLists().back();
  EXPECT_EQ(*list.name, "Colour jobs");
  EXPECT_EQ(list.type, "any");
  ASSERT_EQ(list.criteria.size(), 2u);
  EXPECT_EQ(list.criteria[1], (Criterion{"colour", "= 1"}));
  EXPECT_EQ(window->sourceList()
                ->model()
                ->index(3, 0, indexOf(controller->logsGroup()))
                .data()
                .toString(),
            "Colour jobs");
}

// The first item after the spacer starts at the source list's right edge in every display and
// size mode, follows the divider, and comes back there once the list is wide enough again for
// the items before the spacer.
TEST_F(MainWindowTest, SpacerPutsTheNextItemOnTheSourceListsRightEdge) {
  start();
  settle();
  QPToolbar* toolbar = window->toolbar();
  QPSourceSplitView* split = window->sourceSplitView();
  auto x = [this](QWidget* widget) { return widget->mapTo(window.get(), QPoint(0, 0)).x(); };
  auto edge = [&] { return x(split->widget(0)) + split->widget(0)->width(); };
  auto newItem = [&] {
    return x(toolbar->widgetForAction(window->toolbarAction(ToolbarItem::New)));
  };
  for (DisplayMode display : {DisplayMode::Default, DisplayMode::IconAndLabel,
                              DisplayMode::IconOnly, DisplayMode::LabelOnly}) {
    for (SizeMode size : {SizeMode::Regular, SizeMode::Small}) {
      toolbar->setDisplayMode(display);
      toolbar->setSizeMode(size);
      settle();
      EXPECT_NEAR(newItem(), edge(), 1) << int(display) << " " << int(size);
      // For a look by eye, as in the first test.
      if (const char* folder = std::getenv("QP_CONSOLE_SCREENSHOTS"))
        window->grab().save(
            QString("%1/toolbar-%2-%3.png").arg(folder).arg(int(display)).arg(int(size)));
    }
  }

  toolbar->setDisplayMode(DisplayMode::IconAndLabel);
  toolbar->setSizeMode(SizeMode::Regular);
  split->setLeftWidth(300);
  settle();
  const int wide = window->spacerWidget()->width();
  split->setLeftWidth(260);
  settle();
  EXPECT_EQ(window->spacerWidget()->width(), wide - 40);
  EXPECT_NEAR(newItem(), edge(), 1);
  // The user's drag of the divider takes it along.
  QSplitterHandle* divider = split->handle(1);
  QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(0, 100));
  QTest::mouseMove(divider, QPoint(70, 100));
  QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(70, 100));
  settle();
  EXPECT_GT(edge(), 320);
  EXPECT_NEAR(newItem(), edge(), 1);

  // More items before the spacer than the narrowest list holds: the spacer shrinks away...
  ToolbarConfiguration crowded = toolbar->configuration();
  crowded.insert(ToolbarItem::Customize, 0);
  crowded.insert(ToolbarItem::Separator, 0);
  crowded.insert(ToolbarItem::Space, 0);
  toolbar->change(crowded);
  split->setLeftWidth(180);
  settle();
  EXPECT_EQ(window->spacerWidget()->width(), 0);
  EXPECT_GT(newItem(), edge());
  // ...and is back once there is room.
  split->setLeftWidth(420);
  settle();
  EXPECT_NEAR(newItem(), edge(), 1);
}

// The toolbar's items as it shows them, from left to right.
std::vector<ToolbarItem> shownItems(const ConsoleMainWindow& window) {
  std::vector<ToolbarItem> items;
  QPToolbar* toolbar = window.toolbar();
  for (QAction* action : toolbar->actions()) {
    QWidget* widget = toolbar->widgetForAction(action);
    std::optional<ToolbarItem> item;
    for (ToolbarItem own : {ToolbarItem::Import, ToolbarItem::Export, ToolbarItem::Summary,
                            ToolbarItem::New, ToolbarItem::Delete, ToolbarItem::Search})
      if (window.toolbarAction(own) == action) item = own;
    if (action->isSeparator()) item = ToolbarItem::Separator;
    if (widget && widget == window.spacerWidget()) item = ToolbarItem::Spacer;
    if (action->text() == "Customize") item = ToolbarItem::Customize;
    if (!item && widget)
      item = widget->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding
                 ? ToolbarItem::FlexibleSpace
                 : ToolbarItem::Space;
    items.push_back(item.value_or(ToolbarItem::Customize));
  }
  return items;
}

std::vector<ToolbarItem> defaultItems() {
  const auto items = defaultToolbarItems();
  return {items.begin(), items.end()};
}

// What the user arranges in the palette shows at once, is stored, and is what the next window
// shows.
TEST_F(MainWindowTest, ToolbarArrangedInThePaletteIsKeptForTheNextStart) {
  start();
  fill();
  click(controller->treeData().lastChild());
  window->searchField()->setText("acme");
  ASSERT_EQ(window->idsTable()->model()->rowCount(), 2);
  EXPECT_EQ(shownItems(*window), defaultItems());

  ToolbarCustomizationDialog* palette = window->toolbar()->customize();
  ASSERT_TRUE(palette->isVisible());
  QListWidget* items = palette->toolbarList();
  QListWidget* allowed = palette->paletteList();
  auto paletteRow = [&](ToolbarItem item) {
    const auto order = allowedToolbarItems();
    return int(std::find(order.begin(), order.end(), item) - order.begin());
  };
  // Only what may stand again can be added: spaces, and items not in the toolbar.
  EXPECT_FALSE(allowed->item(paletteRow(ToolbarItem::Spacer))->flags() & Qt::ItemIsEnabled);
  EXPECT_TRUE(allowed->item(paletteRow(ToolbarItem::Space))->flags() & Qt::ItemIsEnabled);

  items->setCurrentRow(8);  // Search: taken out, and its search with it
  palette->removeChosen();
  EXPECT_EQ(window->searchField()->text(), "");
  EXPECT_EQ(window->idsTable()->model()->rowCount(), 5);
  EXPECT_TRUE(allowed->item(paletteRow(ToolbarItem::Search))->flags() & Qt::ItemIsEnabled);
  items->setCurrentRow(0);  // Import
  palette->moveChosen(1);
  palette->moveChosen(1);  // after Summary
  allowed->setCurrentRow(paletteRow(ToolbarItem::Separator));
  palette->addChosen();  // after Import
  allowed->setCurrentRow(paletteRow(ToolbarItem::Customize));
  items->setCurrentRow(-1);
  palette->addChosen();  // at the end
  palette->displayModeBox()->setCurrentIndex(2);
  emit palette->displayModeBox()->activated(2);
  palette->smallSizeBox()->click();
  const std::vector<ToolbarItem> arranged = {
      ToolbarItem::Export, ToolbarItem::Summary,  ToolbarItem::Import, ToolbarItem::Separator,
      ToolbarItem::Spacer, ToolbarItem::New,      ToolbarItem::Delete, ToolbarItem::FlexibleSpace,
      ToolbarItem::Space,  ToolbarItem::Customize};
  EXPECT_EQ(shownItems(*window), arranged);
  EXPECT_EQ(window->toolbar()->toolButtonStyle(), Qt::ToolButtonTextOnly);
  EXPECT_EQ(window->toolbar()->iconSize(), QSize(24, 24));
  if (const char* folder = std::getenv("QP_CONSOLE_SCREENSHOTS")) {
    settle();
    palette->grab().save(QString(folder) + "/palette.png");
    window->grab().save(QString(folder) + "/arranged.png");
  }
  palette->accept();

  restart();
  EXPECT_EQ(shownItems(*window), arranged);
  EXPECT_EQ(window->toolbar()->displayMode(), DisplayMode::LabelOnly);
  EXPECT_EQ(window->toolbar()->sizeMode(), SizeMode::Small);

  // The Customize item opens the palette; its default set brings the items back and leaves
  // the modes as they are.
  window->toolbar()->actions().back()->trigger();
  palette = window->findChild<ToolbarCustomizationDialog*>();
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(palette->isVisible());
  palette->restoreDefaultSet();
  restart();
  EXPECT_EQ(shownItems(*window), defaultItems());
  EXPECT_EQ(window->toolbar()->displayMode(), DisplayMode::LabelOnly);
}

// The context menu changes the modes, which are kept, and leads to the palette; with every item
// taken out the toolbar still has room for the click that brings them back.
TEST_F(MainWindowTest, ContextMenuReachesThePaletteEvenOfAnEmptyToolbar) {
  start();
  settle();
  QPToolbar* toolbar = window->toolbar();
  auto choose = [&](const QString& title) {
    std::unique_ptr<QMenu> menu(toolbar->contextMenu());
    for (QAction* action : menu->actions())
      if (action->text() == title) return action->trigger();
    ADD_FAILURE() << "no menu item " << title.toStdString();
  };
  choose("Icon Only");
  choose("Use Small Size");
  EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  choose("Customize Toolbar...");
  ToolbarCustomizationDialog* palette = window->findChild<ToolbarCustomizationDialog*>();
  ASSERT_NE(palette, nullptr);
  ASSERT_TRUE(palette->isVisible());
  palette->toolbarList()->setCurrentRow(0);
  while (palette->toolbarList()->count() > 0) palette->removeChosen();
  palette->accept();
  settle();
  EXPECT_TRUE(toolbar->actions().isEmpty());
  EXPECT_GE(toolbar->height(), 24);

  restart();
  EXPECT_TRUE(window->toolbar()->actions().isEmpty());
  EXPECT_EQ(window->toolbar()->displayMode(), DisplayMode::IconOnly);
  EXPECT_EQ(window->toolbar()->sizeMode(), SizeMode::Small);
}

TEST_F(MainWindowTest, DamagedStoredToolbarShowsTheDefault) {
  consolePreferences.set(
      "toolbarConfiguration",
      PreferenceValue::Dictionary{{"items", PreferenceValue::Array{"Import Item Identifier", 3}},
                                  {"displayMode", "iconOnly"}});
  restart();
  EXPECT_EQ(shownItems(*window), defaultItems());
  EXPECT_EQ(window->toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
  consolePreferences.set("toolbarConfiguration", "Import Item Identifier");
  restart();
  EXPECT_EQ(shownItems(*window), defaultItems());
  EXPECT_EQ(window->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

// The stored width comes back exactly, whatever sizes the window passes through on its way to
// the screen or later, and only a width the user chose is stored.
TEST_F(MainWindowTest, SourceListWidthComesBackAndOnlyTheUsersChoiceIsStored) {
  auto stored = [this] { return storedPreferences().integer("SourceSplitter"); };
  consolePreferences.set("SourceSplitter", 448);
  restart();
  settle();
  QPSourceSplitView* split = window->sourceSplitView();
  EXPECT_EQ(split->leftWidth(), 448);
  // Too narrow a window squeezes the list only while it lasts.
  window->resize(760, 600);
  settle();
  EXPECT_EQ(split->leftWidth(), 760 - 400 - 1);
  EXPECT_EQ(stored(), 448);
  window->resize(1100, 680);
  settle();
  EXPECT_EQ(split->leftWidth(), 448);
  window.reset();  // quit
  EXPECT_EQ(stored(), 448);

  // The divider dragged 48 to the left, then the grip 52 to the right: each kept at once.
  restart();
  settle();
  split = window->sourceSplitView();
  QSplitterHandle* divider = split->handle(1);
  QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(0, 100));
  QTest::mouseMove(divider, QPoint(-48, 100));
  QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(-48, 100));
  // The divider's grab area is wider than its line: pressing at its edge moves it a little.
  const int dragged = split->leftWidth();
  EXPECT_NEAR(dragged, 400, 2);
  EXPECT_EQ(stored(), dragged);
  auto* sourceView = static_cast<QPSourceView*>(split->widget(0));
  QWidget* grip = sourceView->grip();
  QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(grip, QPoint(57, 5));
  QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(57, 5));
  EXPECT_EQ(split->leftWidth(), dragged + 52);
  EXPECT_EQ(stored(), dragged + 52);
  restart();
  settle();
  EXPECT_EQ(window->sourceSplitView()->leftWidth(), dragged + 52);

  // The grip has no limit of its own, but the content keeps its minimum: what the list really
  // got is stored, not what the mouse asked for.
  grip = static_cast<QPSourceView*>(window->sourceSplitView()->widget(0))->grip();
  QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(grip, QPoint(2005, 5));
  QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(2005, 5));
  EXPECT_EQ(window->sourceSplitView()->leftWidth(), window->width() - 400 - 1);
  EXPECT_EQ(stored(), window->width() - 400 - 1);
  restart();
  settle();
  EXPECT_EQ(window->sourceSplitView()->leftWidth(), window->width() - 400 - 1);
}

TEST_F(MainWindowTest, ArrowKeysShowTheNewSelectionAndRenamesReachTheTree) {
  start();
  window->show();
  auto* list = window->sourceList();
  list->setFocus();
  list->setCurrentIndex(indexOf(controller->logsGroup()));
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(window->selectedNodes(), std::vector<TreeNode*>{controller->logsGroup()->firstChild()});
  EXPECT_EQ(controller->contentView(), ContentView::Log);
  EXPECT_FALSE(controller->jobDataSource().tableSearchString().text().empty());

  list->model()->setData(indexOf(controller->treeData().lastChild()), "IDs", Qt::EditRole);
  EXPECT_EQ(nodeName(controller->treeData().lastChild()), "IDs");
  // Only log entries open the context menu; a smart list is selected and shown first.
  EXPECT_EQ(window->menuForOutlineItem(indexOf(controller->treeData().lastChild())), nullptr);
  TreeNode* lastMonth = controller->logsGroup()->lastChild();
  EXPECT_NE(window->menuForOutlineItem(indexOf(lastMonth)), nullptr);
  EXPECT_EQ(window->selectedNodes(), std::vector<TreeNode*>{lastMonth});
}

TEST(CanberraSoundsTest, NamedSoundsPlayTheThemesEventsAndNothingElse) {
  EXPECT_STREQ(CanberraSounds::themeEvent("Volume Mount"), "complete");
  EXPECT_STREQ(CanberraSounds::themeEvent("poof item off dock"), "trash-empty");
  EXPECT_EQ(CanberraSounds::themeEvent("Glass"), nullptr);
  // With or without a sound system (a build machine has none) playing returns at once.
  CanberraSounds sounds;
  for (const char* name : {"Volume Mount", "poof item off dock", "Glass", "Volume Mount"})
    sounds.play(name);
}

TEST(ImageAndTextCellTest, IconSitsThreePixelsInAndCentredAndTheTextFollowsIt) {
  const QRect cell(0, 40, 120, 20);
  EXPECT_EQ(ImageAndTextCell::imageFrameForCellFrame(cell, true), QRect(3, 42, 16, 16));
  EXPECT_EQ(ImageAndTextCell::textFrameForCellFrame(cell, true).left(), 19);
  EXPECT_TRUE(ImageAndTextCell::imageFrameForCellFrame(cell, false).isEmpty());
  EXPECT_EQ(ImageAndTextCell::textFrameForCellFrame(cell, false).left(), 3);
}

TEST_F(MainWindowTest, ImportedFilesReachTheListOnTheMainThread) {
  start();
  click(controller->treeData().lastChild());
  const std::filesystem::path crlf = root / "crlf.txt";
  const std::filesystem::path cr = root / "cr.txt";
  std::ofstream(crlf) << "a\r\nb\r\n\r\nc";
  std::ofstream(cr) << "x\ry";
  window->importIDs({crlf, cr});
  auto* ids = window->idsTable()->model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return ids->rowCount() == 6; }, 10000));
  EXPECT_EQ(ids->index(0, 0).data().toString(), "");  // the empty ID from the blank line
  EXPECT_EQ(ids->index(5, 0).data().toString(), "y");
}

TEST_F(MainWindowTest, SummaryIsShownOverTheWindowAndSavedAsAWholePdf) {
  start();
  fill();
  window->move(300, 200);
  window->show();
  click(controller->logsGroup());
  window->showSummary();
  auto* summary = window->findChild<SummaryWindow*>();
  ASSERT_NE(summary, nullptr);
  QSignalSpy loaded(summary, &SummaryWindow::loaded);
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_TRUE(loaded.takeFirst().at(0).toBool());
  EXPECT_EQ(summary->windowTitle(), "Summary of Logs");
  // Over the main window's centre, not in the screen's corner; within the screen when larger
  // than what is left of it.
  const QRect screen = window->screen()->availableGeometry();
  summary->resize(300, 200);
  window->setGeometry(screen.left() + 200, screen.top() + 150, 440, 400);
  summary->placeOver(*window);
  EXPECT_LE(
      (summary->frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 2);
  window->move(screen.right() - 300, screen.top() + 100);
  summary->placeOver(*window);
  EXPECT_EQ(summary->frameGeometry().right(), screen.right());
  EXPECT_EQ(summary->frameGeometry().center().y(), window->frameGeometry().center().y());

  // An existing file is replaced only by a whole PDF, and nothing is left beside it.
  const std::filesystem::path pdf = root / "summary.pdf";
  std::ofstream(pdf) << "an older file";
  window->saveSummaryAs(QString::fromStdString(pdf.string()));
  ASSERT_TRUE(summary->writingPdf());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !summary->writingPdf(); }, 30000));
  EXPECT_TRUE(isWholePdf(QString::fromStdString(pdf.string())));
  auto filesLeft = [&] {
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root.path()))
      files += entry.path().extension() == ".part" || entry.path().filename() == "summary.pdf";
    return files;
  };
  EXPECT_EQ(filesLeft(), 1);

  // A page too large for one piece is saved in parts behind a progress dialog that counts them;
  // its Cancel stops at once and leaves no file.
  std::filesystem::remove(pdf);
  summary->setPrintBounds(1024, 4096);
  ASSERT_TRUE(summary->printsInParts());
  window->saveSummaryAs(QString::fromStdString(pdf.string()));
  ASSERT_TRUE(summary->writingPdf());
  auto* progress = summary->findChild<QProgressDialog*>();
  ASSERT_NE(progress, nullptr);
  EXPECT_GE(progress->maximum(), 2);
  EXPECT_EQ(progress->maximum(), summary->pdfParts());
  QPushButton* cancel = progress->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_FALSE(summary->writingPdf());
  QTest::qWait(100);
  EXPECT_EQ(filesLeft(), 0);
}

// A page that loads, writes and dies when the test says.
class FakeSummaryRenderer final : public SummaryRenderer {
 public:
  QWidget* widget() override { return view; }
  void load(const QUrl&) override { ++loads; }
  void setEditable(bool) override { ++editableCalls; }
  void showPartOnly(bool, bool) override {}
  void printToPdf(const QString&, const QPageLayout&, const QPageRanges&) override { ++prints; }

  QWidget* view = new QWidget;  // the window takes it
  int loads = 0;
  int editableCalls = 0;
  int prints = 0;
};

TEST(SummaryWindowTest, APageIsWrittenOnlyWholeAndLoadedAndADeadRendererIsAskedNothing) {
  qp::testing::TempFolder root;
  auto owned = std::make_unique<FakeSummaryRenderer>();
  FakeSummaryRenderer& renderer = *owned;
  SummaryWindow window(nullptr, std::move(owned));
  const QString file = QString::fromStdString((root / "summary.pdf").string());
  std::vector<QString> reports;
  auto write = [&] {
    window.writePdf(file, SummaryWindow::pageLayout(), {},
                    [&](const QString& failure) { reports.push_back(failure); });
  };
  auto lastReport = [&] { return reports.empty() ? QString("(none)") : reports.back(); };

  write();
  EXPECT_TRUE(lastReport().contains("could not be loaded")) << lastReport().toStdString();
  window.showPage("Summary of Logs", "<html><body>Summary</body></html>");
  write();
  EXPECT_TRUE(lastReport().contains("still loading")) << lastReport().toStdString();
  EXPECT_EQ(renderer.prints, 0);
  emit renderer.loadFinished(true);

  struct Case {
    const char* written;  // what the renderer leaves in the file
    bool ok;              // what it reports
    const char* report;   // "" for success
  };
  const Case cases[] = {
      {"%PDF-1.4\n1 0 obj\n<</Type /Catalog", true, "not whole"},  // ran short
      {"", false, "could not write"},
      {"%PDF-1.4\n%%EOF\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    write();
    ASSERT_TRUE(window.writingPdf());
    write();  // one at a time
    EXPECT_TRUE(lastReport().contains("already")) << lastReport().toStdString();
    std::ofstream(file.toStdString(), std::ios::binary) << c.written;
    emit renderer.pdfFinished(c.ok);
    EXPECT_FALSE(window.writingPdf());
    if (*c.report)
      EXPECT_TRUE(lastReport().contains(c.report)) << lastReport().toStdString();
    else
      EXPECT_EQ(lastReport(), QString());
  }
  EXPECT_EQ(renderer.prints, 3);

  // The renderer dies while it prints: the reason is reported, and the dead page is asked for
  // nothing more until a page is loaded again.
  write();
  emit renderer.terminated("the web renderer was killed; it may have run out of memory");
  EXPECT_EQ(lastReport(), "the web renderer was killed; it may have run out of memory");
  const int editableCalls = renderer.editableCalls;
  window.setEditable(true);
  write();
  EXPECT_TRUE(lastReport().contains("Show the summary again")) << lastReport().toStdString();
  const std::size_t reported = reports.size();
  emit renderer.pdfFinished(true);  // a late word from the dead renderer
  emit renderer.loadFinished(true);
  EXPECT_EQ(reports.size(), reported);
  write();
  EXPECT_EQ(renderer.prints, 4);
  EXPECT_EQ(renderer.editableCalls, editableCalls);

  // Loaded again, in a renderer started anew.
  window.showPage("Summary of Logs", "<html></html>");
  EXPECT_EQ(renderer.loads, 2);
  emit renderer.loadFinished(true);
  write();
  EXPECT_EQ(renderer.prints, 5);
}

}  // namespace
}  // namespace qp::manager
