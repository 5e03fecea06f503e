// The console's main window: the source list beside the content (placeholder, billing IDs or job
// log), the toolbar and the menus. It shows what MyController decides and hands every user
// action to it; dialogs are window-modal and opened without blocking where the flow allows.
#pragma once

#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/qt/drag_table.h"
#include "common/system_log.h"
#include "manager/app/logic/my_controller.h"
#include "manager/app/logic/window_layout.h"
#include "manager/app/ui/canberra_sounds.h"
#include "manager/app/ui/gradient_outline_view.h"
#include "manager/core/background_export.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPageLayout;
class QPageRanges;
class QPrinter;
class QProgressDialog;
class QTableView;
class QStackedWidget;
class QWidget;
class BillingIdComboModel;
class BillingIdTableModel;
class CriteriaEditorDialog;
class JobTableModel;
class QPSourceSplitView;
class QPSourceView;
class QPToolbar;
class SourceListModel;
class SummaryWindow;

struct ConsoleServices {
  // The updater when the sync server is installed here, else the agent's notification.
  std::function<void()> checkForUpdates;
  // Where dragged-out files are written until the drop target copies them.
  std::filesystem::path dragFolder;
  // What the window keeps between sessions.
  qp::manager::WindowLayoutStore& layout;
  qp::SystemLog& log;
};

class ConsoleMainWindow : public QMainWindow,
                          public qp::manager::ConsoleWindow,
                          public DragTableDelegate,
                          public GradientOutlineViewDelegate {
  Q_OBJECT

 public:
  ConsoleMainWindow(qp::manager::MyController& controller, ConsoleServices services);
  ~ConsoleMainWindow() override;

  // ConsoleWindow.
  void beep() override;
  void playSound(std::string_view name) override;
  void showAlert(const std::string& message, const std::string& informative) override;
  void showSheet(const std::string& message, const std::string& informative) override;
  void setTitle(const std::string& title) override;
  void setRepresentedFile(const std::filesystem::path& file) override;
  void setContentView(qp::manager::ContentView view) override;
  void setTablesEnabled(bool enabled) override;
  void setFileMenu(const qp::manager::FileMenuItems& items) override;
  void reloadSourceList() override;
  std::vector<qp::manager::TreeNode*> selectedNodes() const override;
  void selectNodes(const std::vector<qp::manager::TreeNode*>& nodes) override;
  void expandNode(qp::manager::TreeNode* node) override;
  void billingIdsChanged() override;
  void openCriteriaEditor() override;
  void closeCriteriaEditor() override;
  void bringToFront() override;

  // DragTableDelegate and GradientOutlineViewDelegate.
  void deleteKeyPressed(dragTable* table, int row) override;
  void outlineViewAction() override;
  void outlineViewDoubleAction() override;
  QMenu* menuForOutlineItem(const QModelIndex& index) override;

  // Commands.
  void run(qp::manager::ConsoleAction action);
  void addToIDsTable();
  void openIDsWithDialogue();
  void importIDs(std::vector<std::filesystem::path> files);
  // One import has ended (or could not start): the indicator goes once none runs.
  void importEnded();
  void saveIDsWithDialogue();
  void saveJobsWithDialogue();
  // Writes the rows the job table shows to `file` off the main thread, behind a window-modal
  // progress dialog whose Cancel leaves no file.
  void exportJobs(const std::filesystem::path& file);
  void removeSelectedRowsFromTableView();
  void showSummary();
  // Prints the summary, or the job or billing-ID table in front, through the print dialog.
  void printSummary();
  void saveSummary();
  // Saves the shown summary as PDF at the absolute path `target`.
  void saveSummaryAs(const QString& target);
  void save();
  void openQPDB();
  void resizeSplitViewSpacerItem();
  void validateToolbar();

  // For tests and the screenshot.
  GradientOutlineView* sourceList() const { return outline_; }
  dragTable* idsTable() const { return idsTable_; }
  dragTable* jobTable() const { return jobTable_; }
  QWidget* shownContent() const;
  QAction* toolbarAction(qp::manager::ToolbarItem item) const;
  QWidget* spacerWidget() const;
  QPToolbar* toolbar() const { return toolbar_; }
  QPSourceSplitView* sourceSplitView() const { return split_; }
  CriteriaEditorDialog* criteriaEditor() const { return criteriaDialog_; }
  QLineEdit* searchField() const { return searchField_; }
  QProgressDialog* exportProgress() const { return exportProgress_; }
  bool exportRunning() const { return export_ != nullptr; }
  QAction* fileNewItem() const { return fileNew_; }
  QAction* fileImportItem() const { return fileImport_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildMenus();
  void buildToolbar();
  QWidget* buildSourceView();
  QWidget* buildBillingIdsView();
  QWidget* buildLogView();
  QWidget* buildPlaceholderView();
  bool confirmDelete();
  std::vector<int> selectedRows(const dragTable* table) const;
  SummaryWindow& summaryWindow();
  bool summaryWindowIsMain() const;
  void printTable(QTableView& table, std::shared_ptr<QPrinter> chosen);
  void printSummaryOn(std::shared_ptr<QPrinter> chosen);
  // Writes the summary as PDF behind a progress dialog; `whole` takes the whole file on (and
  // says why it could not); any failure is reported under `failureMessage`.
  void writeSummaryPdf(const QString& file, const QPageLayout& layout, const QPageRanges& ranges,
                       const QString& busyText, const QString& failureMessage,
                       std::function<QString()> whole);
  QProgressDialog* openProgress(QWidget* owner, const QString& text, int pages);
  void reportFailure(QWidget* owner, const QString& message, const QString& reason);

  qp::manager::MyController& controller_;
  ConsoleServices services_;
  CanberraSounds sounds_;
  SourceListModel* sourceModel_ = nullptr;
  BillingIdTableModel* idsModel_ = nullptr;
  BillingIdComboModel* comboModel_ = nullptr;
  JobTableModel* jobModel_ = nullptr;

  QPToolbar* toolbar_ = nullptr;
  std::map<qp::manager::ToolbarItem, QAction*> toolbarActions_;
  std::map<qp::manager::ToolbarItem, qp::manager::ConsoleAction> toolbarRuns_;
  QLineEdit* searchField_ = nullptr;

  QPSourceSplitView* split_ = nullptr;
  QPSourceView* sourceView_ = nullptr;
  GradientOutlineView* outline_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* placeHolderView_ = nullptr;
  QWidget* billingIDsView_ = nullptr;
  QWidget* logView_ = nullptr;
  dragTable* idsTable_ = nullptr;
  dragTable* jobTable_ = nullptr;
  QComboBox* comboBox_ = nullptr;
  QProgressBar* importIndicator_ = nullptr;
  int importsRunning_ = 0;
  QProgressDialog* exportProgress_ = nullptr;
  std::unique_ptr<qp::manager::BackgroundExport> export_;

  QAction* fileNew_ = nullptr;
  QAction* fileImport_ = nullptr;
  qp::manager::FileMenuItems fileMenu_;
  QMenu* ovContextMenu_ = nullptr;
  QMenu* smartListActionMenu_ = nullptr;
  CriteriaEditorDialog* criteriaDialog_ = nullptr;
  SummaryWindow* summaryWindow_ = nullptr;
  QObject* tablePrint_ = nullptr;  // the table print running, if any
  bool logsExpanded_ = true;
  bool jobColumnsSized_ = false;
};
