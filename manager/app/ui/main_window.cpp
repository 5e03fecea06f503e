/*
 * Builds the console's main window and ties its widgets to the controller, which decides what each
 * command applies to. The toolbar buttons and the File menu's New and Import go through run(),
 * which turns a ConsoleAction into a method here; other methods switch the view, reload the lists
 * and show alerts on request. Imports and exports run on threads that post their results back to
 * the main thread. Prints and PDFs are first written to a temporary file, which is passed on only
 * once it is complete. The panes must be built before the menus and the toolbar, which use widgets
 * the panes create.
 */
#include "manager/app/ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>

#include "common/qt/readable_message_box.h"
#include "common/qt/window_title_width.h"
#include "manager/app/logic/split_layout.h"
#include "manager/app/ui/billing_id_table_model.h"
#include "manager/app/ui/console_table.h"
#include "manager/app/ui/criteria_editor_dialog.h"
#include "manager/app/ui/job_table_model.h"
#include "manager/app/ui/print_hand_off.h"
#include "manager/app/ui/qp_toolbar.h"
#include "manager/app/ui/source_list_model.h"
#include "manager/app/ui/split_views.h"
#include "manager/app/ui/summary_window.h"
#include "manager/app/ui/table_printer.h"
#include "manager/core/billing_id_import.h"

using qp::manager::ConsoleAction;
using qp::manager::ContentView;
using qp::manager::ToolbarItem;
using qp::manager::TreeNode;

// The icons live in a static library: its resources must be registered by hand.
static void initResources() {
  // Q_INIT_RESOURCE declares a function and cannot be used inside a namespace, which is why this
  // helper stands outside the unnamed one below.
  Q_INIT_RESOURCE(console);
}

namespace {

constexpr int kDefaultSourceWidth = 220;

QIcon resourceIcon(std::string_view name) {
  // A string_view need not end in a zero byte, so its length is passed along.
  return QIcon(":/icons/" + QString::fromUtf8(name.data(), qsizetype(name.size())) + ".svg");
}

std::vector<int> allRows(int count) {
  // Row numbers for a whole table: 3 gives {0, 1, 2}. A negative count gives an empty list instead
  // of wrapping to a huge size.
  std::vector<int> rows(static_cast<std::size_t>(std::max(count, 0)));
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

}  // namespace

// The order of the build steps matters. buildSourceView() creates the action menu that
// buildMenus() fills, and buildToolbar() measures the source pane. The reload handlers come last
// because they touch both table models, the combo box and the toolbar.
ConsoleMainWindow::ConsoleMainWindow(qp::manager::MyController& controller,
                                     ConsoleServices services)
    : controller_(controller), services_(std::move(services)) {
  initResources();
  setWindowTitle("quirePad Manager");
  setUnifiedTitleAndToolBarOnMac(true);
  resize(1100, 680);

  split_ = new QPSourceSplitView;
  split_->addWidget(buildSourceView());
  content_ = new QStackedWidget;
  content_->setMinimumWidth(qp::manager::kContentMinimum);
  placeHolderView_ = buildPlaceholderView();
  billingIDsView_ = buildBillingIdsView();
  logView_ = buildLogView();
  for (QWidget* view : {placeHolderView_, billingIDsView_, logView_}) content_->addWidget(view);
  content_->setCurrentWidget(placeHolderView_);
  split_->addWidget(content_);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  // The stored width wins; without one the pane opens 220 pixels wide. The callbacks are set
  // afterwards, so applying the stored width does not store it again.
  split_->setLeftWidth(services_.layout.sourceWidth().value_or(kDefaultSourceWidth));
  split_->setChangeDelegate([this] { resizeSplitViewSpacerItem(); });
  split_->setWidthChosen([this](int width) { services_.layout.setSourceWidth(width); });
  setCentralWidget(split_);

  buildMenus();
  buildToolbar();
  criteriaDialog_ = new CriteriaEditorDialog(controller_, this);

  controller_.jobDataSource().setReloadHandler([this] {
    jobModel_->reload();
    // The columns are fitted once, on the first reload that has any, so widths the user sets later
    // survive every further reload. Column 0 gets at least 160 pixels and column 2 at least 200,
    // even if the rows present then are narrower.
    if (!jobColumnsSized_ && jobModel_->columnCount() > 0) {
      jobColumnsSized_ = true;
      jobTable_->resizeColumnsToContents();
      jobTable_->setColumnWidth(0, std::max(jobTable_->columnWidth(0), 160));
      jobTable_->setColumnWidth(2, std::max(jobTable_->columnWidth(2), 200));
    }
    validateToolbar();
  });
  controller_.idsDataSource().setReloadHandler([this] { billingIdsChanged(); });
  // One handler serves both tables: it splits the path so that the alert can name the file and its
  // folder separately.
  auto writeFailed = [this](const std::filesystem::path& file) {
    const auto alert =
        qp::manager::unwrittenFilesAlert({file.filename().string()}, file.parent_path());
    showAlert(alert.message, alert.informative);
  };
  jobModel_->setWriteFailedHandler(writeFailed);
  idsModel_->setWriteFailedHandler(writeFailed);
  validateToolbar();
}

ConsoleMainWindow::~ConsoleMainWindow() {
  export_.reset();  // cancelled and waited for: its reports name this window
  // The controller is held by reference and can outlive the window. Its sources must not keep
  // handlers that capture this window.
  controller_.jobDataSource().setReloadHandler(nullptr);
  controller_.idsDataSource().setReloadHandler(nullptr);
}

QWidget* ConsoleMainWindow::buildSourceView() {
  sourceView_ = new QPSourceView(*split_);
  sourceView_->setChangeDelegate([this] { resizeSplitViewSpacerItem(); });
  auto* layout = new QVBoxLayout(sourceView_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  outline_ = new GradientOutlineView;
  sourceModel_ = new SourceListModel(controller_, services_.dragFolder, this);
  outline_->setModel(sourceModel_);
  outline_->setOutlineDelegate(this);
  outline_->setSelectionMode(QAbstractItemView::SingleSelection);
  outline_->setDragEnabled(true);
  outline_->setAcceptDrops(true);
  outline_->setDropIndicatorShown(true);
  outline_->setDragDropMode(QAbstractItemView::DragDrop);
  outline_->setDefaultDropAction(Qt::MoveAction);
  outline_->setFrameShape(QFrame::NoFrame);
  outline_->setStyleSheet("QTreeView { background: #e8ecf1; }");
  // A click reports the selection here; the arrow keys report it through the outline delegate, and
  // both end in outlineViewAction().
  connect(outline_, &QTreeView::clicked, this, [this] { outlineViewAction(); });
  connect(outline_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    // The flag follows what the user does to the Logs group, so that reloadSourceList() can open
    // it again after the model is rebuilt.
    if (sourceModel_->nodeAt(index) == controller_.logsGroup()) logsExpanded_ = true;
  });
  connect(outline_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (sourceModel_->nodeAt(index) == controller_.logsGroup()) logsExpanded_ = false;
  });
  layout->addWidget(outline_, 1);

  auto* bar = new QWidget;
  bar->setFixedHeight(QPSourceView::kGripHeight);
  bar->setStyleSheet("background: #dfe3e8;");
  auto* barLayout = new QHBoxLayout(bar);
  // The right margin keeps the buttons clear of the strip where the source view has its grip.
  barLayout->setContentsMargins(2, 0, QPSourceView::kGripWidth, 0);
  barLayout->setSpacing(0);
  auto* add = new QToolButton;
  add->setIcon(resourceIcon("add"));
  add->setToolTip("New Smart List");
  add->setAutoRaise(true);
  connect(add, &QToolButton::clicked, this, [this] { controller_.addSmartList(); });
  auto* actions = new QToolButton;
  actions->setIcon(resourceIcon("action"));
  actions->setToolTip("Smart List Actions");
  actions->setAutoRaise(true);
  actions->setPopupMode(QToolButton::InstantPopup);
  // Created empty here because the button needs it now; buildMenus() adds the entries.
  smartListActionMenu_ = new QMenu(this);
  actions->setMenu(smartListActionMenu_);
  barLayout->addWidget(add);
  barLayout->addWidget(actions);
  barLayout->addStretch(1);
  layout->addWidget(bar);
  return sourceView_;
}

QWidget* ConsoleMainWindow::buildPlaceholderView() {
  auto* view = new QWidget;
  auto* layout = new QVBoxLayout(view);
  auto* logo = new QLabel;
  logo->setPixmap(QIcon(":/icons/app.svg").pixmap(96, 96));
  logo->setAlignment(Qt::AlignCenter);
  auto* text = new QLabel(
      "<h2 style='color:#555'>quirePad Manager</h2>"
      "<p style='color:#777'>Choose <b>Logs</b> or one of its smart lists to browse the job log,"
      "<br>or <b>Billing IDs</b> to maintain the billing-ID list.</p>"
      "<p style='color:#999'>Version " +
      QApplication::applicationVersion() + "</p>");
  text->setAlignment(Qt::AlignCenter);
  layout->addStretch(1);
  layout->addWidget(logo);
  layout->addWidget(text);
  layout->addStretch(2);
  return view;
}

QWidget* ConsoleMainWindow::buildBillingIdsView() {
  auto& source = controller_.idsDataSource();
  // Files dropped on the table arrive through this callback and take the same route as files
  // chosen in the import dialog.
  idsModel_ = new BillingIdTableModel(
      source, services_.dragFolder,
      [this](std::vector<std::filesystem::path> files) { importIDs(std::move(files)); }, this);
  auto* ids = new ConsoleTable;
  // The local name is itself a reference, so the capture binds the controller's data source and
  // stays valid after this method returns.
  ids->setTypeAhead(
      [&source](const QString& typed) { return source.firstRowStartingWith(typed.toStdString()); });
  idsTable_ = ids;
  idsTable_->setModel(idsModel_);
  idsTable_->setDeleteDelegate(this);
  idsTable_->horizontalHeader()->setStretchLastSection(true);
  idsTable_->verticalHeader()->setDefaultSectionSize(22);
  idsTable_->setDragEnabled(true);
  idsTable_->setAcceptDrops(true);
  idsTable_->setDragDropMode(QAbstractItemView::DragDrop);
  idsTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  idsTable_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);

  auto* lookup = new QWidget;
  auto* layout = new QHBoxLayout(lookup);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->addWidget(new QLabel("Look up a billing ID:"));
  comboModel_ = new BillingIdComboModel(source, this);
  comboBox_ = new QComboBox;
  // This has to come before the completer is configured below: a combo box has a completer only
  // while it is editable.
  comboBox_->setEditable(true);
  // Neither the field nor its pop-up is sized from the items: measuring them would read every
  // ID of a list that may hold 100,000. The pop-up's rows are all one text line high, and are
  // laid out in batches once it shows (laid out at once, 100,000 rows took half a second).
  comboBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  comboBox_->setMinimumContentsLength(24);
  comboBox_->setIconSize(QSize(0, 0));
  if (auto* list = qobject_cast<QListView*>(comboBox_->view())) {
    list->setUniformItemSizes(true);
    list->setLayoutMode(QListView::Batched);
    list->setBatchSize(2000);
  }
  comboBox_->setModel(comboModel_);
  comboBox_->setMinimumWidth(240);
  // Return on an unknown ID must not add it to the list; this field only looks IDs up.
  comboBox_->setInsertPolicy(QComboBox::NoInsert);
  comboBox_->completer()->setCompletionMode(QCompleter::InlineCompletion);
  comboBox_->completer()->setCaseSensitivity(Qt::CaseInsensitive);
  layout->addWidget(comboBox_);
  layout->addStretch(1);
  importIndicator_ = new QProgressBar;
  // An empty range makes the bar a busy indicator, as the import gives no running count.
  importIndicator_->setRange(0, 0);
  importIndicator_->setFixedWidth(120);
  importIndicator_->setToolTip("Importing billing IDs");
  importIndicator_->hide();
  layout->addWidget(importIndicator_);

  auto* split = new QPListSplitView;
  split->setPanes(idsTable_, lookup);
  split->setSizes({520, 60});
  return split;
}

QWidget* ConsoleMainWindow::buildLogView() {
  auto& source = controller_.jobDataSource();
  jobModel_ = new JobTableModel(source, services_.dragFolder, this);
  auto* jobs = new ConsoleTable;
  jobs->setTypeAhead(
      [&source](const QString& typed) { return source.firstRowStartingWith(typed.toStdString()); });
  jobTable_ = jobs;
  jobTable_->setModel(jobModel_);
  jobTable_->setDeleteDelegate(this);
  jobTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Jobs are a record and cannot be edited in place, unlike the billing IDs, whose edit triggers
  // setTablesEnabled() switches on and off.
  jobTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  jobTable_->setDragEnabled(true);
  jobTable_->setDragDropMode(QAbstractItemView::DragOnly);
  jobTable_->verticalHeader()->setDefaultSectionSize(22);
  jobTable_->verticalHeader()->hide();
  jobTable_->horizontalHeader()->setSortIndicatorShown(true);
  jobTable_->horizontalHeader()->setSectionsClickable(true);
  // The source sorts; the model only passes the header's choice on.
  const auto columns = qp::manager::jobTableColumns();
  const auto initial =
      std::find(columns.begin(), columns.end(), std::string(qp::manager::kInitialSortColumn));
  // The arrow is set before the signal is connected, so showing the initial order does not start a
  // sort. The column is found by name, so the arrow follows it if the column order changes.
  jobTable_->horizontalHeader()->setSortIndicator(static_cast<int>(initial - columns.begin()),
                                                  Qt::DescendingOrder);
  connect(jobTable_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int column, Qt::SortOrder order) { jobModel_->sort(column, order); });
  return jobTable_;
}

void ConsoleMainWindow::buildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("Open DB...", QKeySequence::Open, this, [this] { openQPDB(); });
  // The action is looked up in fileMenu_ when the entry is chosen, not when it is built.
  // setFileMenu() can therefore change what New and Import do without reconnecting anything.
  fileNew_ =
      file->addAction("New...", QKeySequence::New, this, [this] { run(fileMenu_.newAction); });
  fileImport_ = file->addAction("Import...", this, [this] { run(fileMenu_.importAction); });
  // Both menu actions must exist by now, as setFileMenu() sets their text and enabled state.
  setFileMenu({"New...", "Import..."});
  file->addSeparator();
  file->addAction("Save...", QKeySequence::Save, this, [this] { save(); });
  file->addAction("Print...", QKeySequence::Print, this, [this] { printSummary(); });
  file->addSeparator();
  file->addAction("Quit quirePad Manager", QKeySequence::Quit, qApp, &QApplication::quit);

  QMenu* lists = menuBar()->addMenu("&Smart Lists");
  // The same entries go into the Smart Lists menu and the button menu under the source list. The
  // context menu is built separately because it leaves out New Smart List.
  auto addListActions = [this](QMenu* menu) {
    menu->addAction("New Smart List", this, [this] { controller_.addSmartList(); });
    menu->addAction("Edit Smart List...", this, [this] { controller_.editFilterCriteria(); });
    menu->addAction("Show Summary", this, [this] { showSummary(); });
    menu->addSeparator();
    menu->addAction("Remove Smart List", this, [this] { controller_.removeSmartList(); });
  };
  addListActions(lists);
  ovContextMenu_ = new QMenu(this);
  ovContextMenu_->addAction("Edit Smart List...", this,
                            [this] { controller_.editFilterCriteria(); });
  ovContextMenu_->addAction("Show Summary", this, [this] { showSummary(); });
  ovContextMenu_->addSeparator();
  ovContextMenu_->addAction("Remove Smart List", this, [this] { controller_.removeSmartList(); });
  addListActions(smartListActionMenu_);

  QMenu* help = menuBar()->addMenu("&Help");
  help->addAction("Check for Updates...", this, [this] {
    // The service is optional; without it the entry does nothing.
    if (services_.checkForUpdates) services_.checkForUpdates();
  });
  help->addAction("About quirePad Manager", this, [this] {
    QMessageBox::about(this, "About quirePad Manager",
                       "quirePad Manager " + QApplication::applicationVersion() +
                           "\n\nBilling IDs, job logs, smart lists and summaries of quirePad.");
  });
}

void ConsoleMainWindow::buildToolbar() {
  toolbar_ = new QPToolbar(this);
  addToolBar(toolbar_);
  for (ToolbarItem item : {ToolbarItem::Import, ToolbarItem::Export, ToolbarItem::Summary,
                           ToolbarItem::New, ToolbarItem::Delete}) {
    QAction* action = toolbarCommand(item, this);
    connect(action, &QAction::triggered, this, [this, item] {
      // The command is looked up at the moment of the click, because validateToolbar() may have
      // changed it since. Checking with count first keeps the lookup from adding an entry for an
      // unknown item.
      run(toolbarRuns_.count(item) ? toolbarRuns_[item] : ConsoleAction::GenericNil);
    });
    toolbarActions_[item] = action;
    // Summary has a fixed command from the start. The others do nothing until validateToolbar()
    // gives them one.
    toolbarRuns_[item] =
        item == ToolbarItem::Summary ? ConsoleAction::ShowSummary : ConsoleAction::GenericNil;
  }
  searchField_ = new QLineEdit;
  searchField_->setPlaceholderText("Search");
  searchField_->setClearButtonEnabled(true);
  const auto searchItem =
      qp::manager::toolbarItemSpec(qp::manager::toolbarIdentifier(ToolbarItem::Search));
  searchField_->setToolTip(
      QString::fromUtf8(searchItem->toolTip.data(), qsizetype(searchItem->toolTip.size())));
  searchField_->setMinimumWidth(30);
  searchField_->setMaximumWidth(300);
  searchField_->setFixedWidth(200);
  // Each keystroke narrows the ID list at once. billingIdsChanged() then reloads both the table
  // and the combo box, which share the source.
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& value) {
    controller_.idsDataSource().setTableSearchString(value.toStdString());
    billingIdsChanged();
  });
  auto* search = new QWidgetAction(this);
  search->setDefaultWidget(searchField_);
  // Search sits in the same map as the buttons, so it can be placed in the toolbar and is
  // validated along with them.
  toolbarActions_[ToolbarItem::Search] = search;

  toolbar_->setItemActions(toolbarActions_);
  toolbar_->setConfiguration(services_.layout.toolbar());
  // The spacer ends where the source pane ends. Both points are mapped to window coordinates
  // first: with the toolbar at x = 0 and a pane 220 wide starting at 0, the edge is 220.
  toolbar_->setSpacerEdge([this] {
    return sourceView_->mapTo(this, QPoint(sourceView_->width(), 0)).x() -
           toolbar_->mapTo(this, QPoint(0, 0)).x();
  });
  // Set after the stored configuration has been applied, so restoring it does not write it back.
  // Clearing the field below emits textChanged, which also lifts the filter from the source.
  toolbar_->setChangeDelegate([this](const qp::manager::ToolbarConfiguration& configuration) {
    services_.layout.setToolbar(configuration);
    // A search the user can no longer see, nor empty, would go on hiding billing IDs.
    const auto& items = configuration.items();
    if (std::find(items.begin(), items.end(), ToolbarItem::Search) == items.end())
      searchField_->clear();
  });
}

QAction* ConsoleMainWindow::toolbarAction(ToolbarItem item) const {
  auto found = toolbarActions_.find(item);
  return found == toolbarActions_.end() ? nullptr : found->second;
}

QWidget* ConsoleMainWindow::spacerWidget() const {
  return toolbar_->spacerWidget();
}

void ConsoleMainWindow::resizeSplitViewSpacerItem() {
  // The split view and the source pane get their callbacks before the toolbar is built, so this
  // can be called while there is none.
  if (toolbar_) toolbar_->fitSpacer();
}

// Call this after anything that changes the view, the rows or what may be edited, since nothing
// here polls for it. An item without an action in its validation keeps the command it had.
void ConsoleMainWindow::validateToolbar() {
  for (auto& [item, action] : toolbarActions_) {
    const auto validation = controller_.validateToolbarItem(item);
    if (validation.action) toolbarRuns_[item] = *validation.action;
    action->setEnabled(validation.enabled);
    // The text field is a widget inside the action and is switched explicitly, so that it follows
    // the validation too.
    if (item == ToolbarItem::Search) searchField_->setEnabled(validation.enabled);
  }
  // Validating the spacer refits it.
  resizeSplitViewSpacerItem();
}

// The one place where a ConsoleAction becomes a method call. None and GenericNil do nothing, so an
// item without a command can be triggered without effect.
void ConsoleMainWindow::run(ConsoleAction action) {
  switch (action) {
    case ConsoleAction::AddToIDsTable:
      return addToIDsTable();
    case ConsoleAction::OpenIDsWithDialogue:
      return openIDsWithDialogue();
    case ConsoleAction::SaveIDsWithDialogue:
      return saveIDsWithDialogue();
    case ConsoleAction::SaveJobsWithDialogue:
      return saveJobsWithDialogue();
    case ConsoleAction::ShowSummary:
      return showSummary();
    case ConsoleAction::RemoveSelectedRows:
      return removeSelectedRowsFromTableView();
    case ConsoleAction::None:
    case ConsoleAction::GenericNil:
      return;
  }
}

// ConsoleWindow

void ConsoleMainWindow::beep() {
  QApplication::beep();
}

void ConsoleMainWindow::playSound(std::string_view name) {
  sounds_.play(name);
}

// Returns at once: the box has no parent, does not block the window and deletes itself when
// closed. Use showSheet() for a message that must be answered before the window can be used again.
void ConsoleMainWindow::showAlert(const std::string& message, const std::string& informative) {
  auto* box =
      new QMessageBox(QMessageBox::Critical, "quirePad Manager", QString::fromStdString(message));
  box->setInformativeText(QString::fromStdString(informative));
  box->addButton("Okay", QMessageBox::AcceptRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  qp::makeReadable(*box);
  box->show();
}

// Modal to this window only, and also returns at once. Code after the call runs while the sheet is
// still open.
void ConsoleMainWindow::showSheet(const std::string& message, const std::string& informative) {
  auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), QString::fromStdString(message),
                              QMessageBox::NoButton, this);
  box->setInformativeText(QString::fromStdString(informative));
  box->addButton("Okay", QMessageBox::AcceptRole);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  qp::makeReadable(*box);
  box->open();
}

void ConsoleMainWindow::setTitle(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}

void ConsoleMainWindow::setRepresentedFile(const std::filesystem::path& file) {
  setWindowFilePath(QString::fromStdString(file.string()));
}

QWidget* ConsoleMainWindow::shownContent() const {
  return content_->currentWidget();
}

void ConsoleMainWindow::setContentView(ContentView view) {
  // Any view other than BillingIDs and Log shows the placeholder. The toolbar is validated
  // afterwards because its commands depend on the view shown.
  content_->setCurrentWidget(view == ContentView::BillingIDs ? billingIDsView_
                             : view == ContentView::Log      ? logView_
                                                             : placeHolderView_);
  validateToolbar();
}

void ConsoleMainWindow::setTablesEnabled(bool enabled) {
  // Read-only tables still scroll and show their rows; nothing can be selected or edited.
  for (dragTable* table : {idsTable_, jobTable_}) {
    // The selection goes first, so that no rows stay selected in a table that no longer allows it.
    // This also happens when the tables are enabled again.
    table->clearSelection();
    table->setSelectionMode(enabled ? QAbstractItemView::ExtendedSelection
                                    : QAbstractItemView::NoSelection);
    table->setDragEnabled(enabled);
  }
  idsTable_->setEditTriggers(enabled ? QAbstractItemView::DoubleClicked |
                                           QAbstractItemView::EditKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
  idsTable_->setAcceptDrops(enabled);
  // The model is told as well as the view, so that editing is refused at both levels.
  idsModel_->setEditable(enabled);
  validateToolbar();
}

void ConsoleMainWindow::setFileMenu(const qp::manager::FileMenuItems& items) {
  // The items are stored before the menu changes, as the New and Import entries read their
  // commands from here when chosen. None disables an entry.
  fileMenu_ = items;
  fileNew_->setText(QString::fromStdString(items.newTitle));
  fileImport_->setText(QString::fromStdString(items.importTitle));
  fileNew_->setEnabled(items.newAction != ConsoleAction::None);
  fileImport_->setEnabled(items.importAction != ConsoleAction::None);
}

void ConsoleMainWindow::reloadSourceList() {
  sourceModel_->reload();
  // The reload can lose the expanded state, so the Logs group is opened again if the user last had
  // it open.
  if (logsExpanded_) outline_->expand(sourceModel_->indexOf(controller_.logsGroup()));
}

std::vector<TreeNode*> ConsoleMainWindow::selectedNodes() const {
  // The selection model returns rows in no useful order, and row numbers under different parents
  // cannot be compared. Sorting by position on screen gives the nodes from top to bottom.
  QModelIndexList rows = outline_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
    return outline_->visualRect(a).top() < outline_->visualRect(b).top();
  });
  std::vector<TreeNode*> nodes;
  for (const QModelIndex& index : rows) nodes.push_back(sourceModel_->nodeAt(index));
  return nodes;
}

void ConsoleMainWindow::selectNodes(const std::vector<TreeNode*>& nodes) {
  auto* selection = outline_->selectionModel();
  selection->clearSelection();
  for (TreeNode* node : nodes) {
    const QModelIndex index = sourceModel_->indexOf(node);
    // A node that is no longer in the model is skipped, so a stale entry does not spoil the rest
    // of the selection.
    if (!index.isValid()) continue;
    selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the keyboard position without touching the selection, which would otherwise
    // shrink to this row. After the loop the last node found is the current one.
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  }
}

void ConsoleMainWindow::expandNode(TreeNode* node) {
  outline_->expand(sourceModel_->indexOf(node));
}

void ConsoleMainWindow::billingIdsChanged() {
  idsModel_->reload();
  // A reset combo box would pick its first ID: keep what the user typed.
  const QString typed = comboBox_->currentText();
  comboModel_->reload();
  // Index -1 also empties the edit field, so the typed text has to be put back after it, not
  // before.
  comboBox_->setCurrentIndex(-1);
  comboBox_->setEditText(typed);
}

void ConsoleMainWindow::openCriteriaEditor() {
  criteriaDialog_->showEditor();
}

void ConsoleMainWindow::closeCriteriaEditor() {
  criteriaDialog_->hide();
}

void ConsoleMainWindow::bringToFront() {
  show();
  raise();
  activateWindow();
}

// Delegates

void ConsoleMainWindow::deleteKeyPressed(dragTable*, int) {
  removeSelectedRowsFromTableView();
}

// Reached from a mouse click as well as from the outline's delegate. The controller takes no
// argument here, so it finds the selection by itself.
void ConsoleMainWindow::outlineViewAction() {
  controller_.outlineViewAction();
}

void ConsoleMainWindow::outlineViewDoubleAction() {
  showSummary();
}

QMenu* ConsoleMainWindow::menuForOutlineItem(const QModelIndex& index) {
  // The controller only says whether the entry gets a menu; the menu itself is shared. Its
  // commands are not told which entry was clicked.
  return controller_.menuForItem(sourceModel_->nodeAt(index)) ? ovContextMenu_ : nullptr;
}

// Commands

std::vector<int> ConsoleMainWindow::selectedRows(const dragTable* table) const {
  std::vector<int> rows;
  for (const QModelIndex& index : table->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // The selection model returns rows in the order of its ranges, so they are sorted to give
  // callers ascending row numbers.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void ConsoleMainWindow::addToIDsTable() {
  // The old selection is dropped before the row is added, so that only the new row is selected
  // when its editor opens.
  idsTable_->clearSelection();
  const std::optional<int> row = controller_.addToIDsTable();
  // No row means nothing was added, and there is nothing to select or edit.
  if (!row) return;
  // The row is scrolled into view first, so that the editor opens where the user can see it.
  idsTable_->scrollTo(idsModel_->index(*row, 0));
  idsTable_->selectRow(*row);
  idsTable_->edit(idsModel_->index(*row, 0));
}

void ConsoleMainWindow::openIDsWithDialogue() {
  auto* dialog = new QFileDialog(this, "Import Billing IDs");
  // Several files can be chosen at once. They are imported together by a single call, on one
  // thread.
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilter("Text files (*.txt)");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& names) {
    std::vector<std::filesystem::path> files;
    for (const QString& name : names) files.emplace_back(name.toStdString());
    importIDs(std::move(files));
  });
  dialog->open();
}

// Starts an import and returns at once, so several can overlap. Each start is paired with exactly
// one importEnded(), either when the result arrives or when the thread could not be started.
void ConsoleMainWindow::importIDs(std::vector<std::filesystem::path> files) {
  ++importsRunning_;
  importIndicator_->show();
  // The window may be closed while the thread still runs. The QPointer turns null then, and the
  // result is dropped instead of reaching a deleted window.
  QPointer<ConsoleMainWindow> self(this);
  // Its own thread and connection; the end comes back to the main thread a second later.
  try {
    // The thread gets its own copies of the path and the files and does not touch the window
    // itself. The log is captured by reference and must outlive the thread, which is detached and
    // never joined.
    std::thread([database = controller_.dbPath(), files = std::move(files), &log = services_.log,
                 self] {
      qp::manager::ImportResult result = qp::manager::backGroundImportIDs(database, files, log);
      // Posted to the application object, not the window, so that the call has a live receiver on
      // the main thread even if the window is gone.
      QMetaObject::invokeMethod(qApp, [self, result = std::move(result)] {
        QTimer::singleShot(1000, qApp, [self, result] {
          if (!self) return;
          self->controller_.didFinishImportingIDs(result);
          self->importEnded();
        });
      });
    }).detach();
  } catch (const std::system_error& error) {
    // Reached only if the thread could not be started. The indicator was already shown, so the
    // count has to be taken back here.
    services_.log.error(std::string("Import error: ") + error.what());
    importEnded();
  }
}

void ConsoleMainWindow::importEnded() {
  // The indicator stays until the last overlapping import has ended: with two running, the first
  // end takes the count from 2 to 1 and leaves it showing.
  if (--importsRunning_ == 0) importIndicator_->hide();
}

void ConsoleMainWindow::saveIDsWithDialogue() {
  const int count = controller_.idsDataSource().numberOfRows();
  // An empty list is refused before the dialog opens, so that no empty file is written.
  if (count == 0) {
    services_.log.notice("IDs table is empty can not save!");
    beep();
    return;
  }
  auto* dialog = new QFileDialog(this, "Export Billing IDs");
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilter("Text files (*.txt)");
  dialog->setDefaultSuffix("txt");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
    auto& source = controller_.idsDataSource();
    std::size_t leftOut = 0;
    // The rows are counted again here, since the list can change while the dialog is open. A
    // failed write only beeps; leftOut counts IDs skipped in a file that was otherwise written.
    if (!source.writeToFile(file.toStdString(), allRows(source.numberOfRows()), &leftOut)) {
      beep();
    } else if (leftOut > 0) {
      showAlert("Some billing IDs were not exported",
                std::to_string(leftOut) + (leftOut == 1 ? " ID holds" : " IDs hold") +
                    " a line break and would be read back as two; the others were exported.");
    }
  });
  dialog->open();
}

void ConsoleMainWindow::saveJobsWithDialogue() {
  // Refused before the dialog opens, so exportJobs() is not started from here with an empty table.
  if (jobModel_->rowCount() == 0) {
    services_.log.notice("Job table is empty can not save!");
    beep();
    return;
  }
  // These strings are static so that the handlers below can use them without capturing them. They
  // also serve as the keys that tell the two formats apart.
  static const QString kCsv = "CSV (*.csv)";
  static const QString kTab = "Tab (*.txt)";
  auto* dialog = new QFileDialog(this, "Export Logs");
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilters({kCsv, kTab});
  const bool csv = controller_.exportAsCsv();
  dialog->selectNameFilter(csv ? kCsv : kTab);
  // The suffix must follow the filter, here and in the handler below, or a tab-separated file
  // typed without an extension would be named .csv.
  dialog->setDefaultSuffix(csv ? "csv" : "txt");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The format pop-up: the preference follows it at once, also when the panel is cancelled.
  connect(dialog, &QFileDialog::filterSelected, this, [this, dialog](const QString& filter) {
    const bool chosenCsv = filter == kCsv;
    controller_.setSavePanelType(chosenCsv);
    dialog->setDefaultSuffix(chosenCsv ? "csv" : "txt");
  });
  connect(dialog, &QFileDialog::fileSelected, this, [this, dialog](const QString& file) {
    // The delimiter is set before exportJobs(), which takes its request from the same source.
    controller_.jobDataSource().setExportDelimiter(dialog->selectedNameFilter() == kCsv ? ","
                                                                                        : "\t");
    exportJobs(file.toStdString());
  });
  dialog->open();
}

void ConsoleMainWindow::exportJobs(const std::filesystem::path& file) {
  if (export_) return;  // one at a time; the progress dialog keeps the window's commands away
  auto& source = controller_.jobDataSource();
  // The row count is also the dialog's maximum, so the number of rows written can be shown
  // directly: 500 of 2,000 stands at a quarter.
  const int count = jobModel_->rowCount();
  exportProgress_ = new QProgressDialog("Exporting the job log...", "Cancel", 0, count, this);
  exportProgress_->setWindowTitle("Export Logs");
  qp::fitWindowTitle(*exportProgress_);
  exportProgress_->setWindowModality(Qt::WindowModal);
  exportProgress_->setMinimumDuration(0);
  // Without these two the dialog would reset and close by itself on reaching the last row, before
  // the export has reported its result.
  exportProgress_->setAutoReset(false);
  exportProgress_->setAutoClose(false);
  exportProgress_->setValue(0);
  connect(exportProgress_, &QProgressDialog::canceled, this, [this] {
    // Closing the dialog also emits canceled, and by then export_ may be gone, hence the check.
    if (export_) export_->cancel();
  });
  // The thread's reports come back as events to the window, which outlives the export.
  export_ = std::make_unique<qp::manager::BackgroundExport>(
      source.exportRequest(allRows(count)), source.zone(), source.log(), file,
      [this](std::int64_t written, std::int64_t) {
        // The reports come from the export's thread, and widgets may only be touched on the main
        // thread, so the value is posted. Cancelling goes through export_->cancel(), so the report
        // itself returns true each time.
        QMetaObject::invokeMethod(this, [this, written] {
          if (exportProgress_) exportProgress_->setValue(static_cast<int>(written));
        });
        return true;
      },
      [this](qp::manager::ExportResult result) {
        QMetaObject::invokeMethod(this, [this, result] {
          // export_ is cleared before the dialog is closed: closing emits canceled, and the
          // handler then finds nothing left to cancel. The dialog is deleted later rather than at
          // once, because setValue() on a modal progress dialog processes events and this code can
          // run inside it.
          export_.reset();
          exportProgress_->close();
          exportProgress_->deleteLater();
          exportProgress_ = nullptr;
          if (result == qp::manager::ExportResult::Failed) beep();
        });
      });
  exportProgress_->show();
}

// Blocks until answered, unlike the other boxes here, because the caller needs the answer to go
// on. It can therefore live on the stack.
bool ConsoleMainWindow::confirmDelete() {
  QMessageBox box(QMessageBox::Warning, windowTitle(), "Delete the record(s)?",
                  QMessageBox::NoButton, this);
  box.setInformativeText("Deleted records cannot be restored.");
  QPushButton* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
  QPushButton* remove = box.addButton("Delete", QMessageBox::DestructiveRole);
  // Cancel is the default, so pressing Return by habit deletes nothing.
  box.setDefaultButton(cancel);
  box.setWindowModality(Qt::WindowModal);
  qp::makeReadable(box);
  box.exec();
  // Only a click on Delete counts; Cancel and Escape both give false.
  return box.clickedButton() == remove;
}

void ConsoleMainWindow::removeSelectedRowsFromTableView() {
  // The table follows the controller's view, not the keyboard focus, so the menu, the toolbar and
  // the Delete key all act on the same one. The placeholder has no rows to remove.
  dragTable* table = controller_.contentView() == ContentView::BillingIDs ? idsTable_
                     : controller_.contentView() == ContentView::Log      ? jobTable_
                                                                          : nullptr;
  if (!table) return;
  const auto rows = selectedRows(table);
  // The question is passed as a callback, so the controller decides whether and when to ask it. If
  // it returns false the selection stays, and the user can try again.
  if (controller_.removeSelectedRows(rows, [this] { return confirmDelete(); }))
    table->clearSelection();
}

SummaryWindow& ConsoleMainWindow::summaryWindow() {
  // Created on first use and then reused, so the menu and the connections below are set up once.
  if (!summaryWindow_) {
    summaryWindow_ = new SummaryWindow(this);
    // The window has a parent, so it is deleted with the main window; the flag still makes it a
    // top-level window of its own.
    summaryWindow_->setWindowFlag(Qt::Window);
    auto* menu = summaryWindow_->menuBar()->addMenu("&File");
    QAction* save =
        menu->addAction("Save as PDF...", QKeySequence::Save, this, [this] { saveSummary(); });
    QAction* print =
        menu->addAction("Print...", QKeySequence::Print, this, [this] { printSummary(); });
    // A page is printed only once it has loaded whole, and never from a renderer that died; one
    // printed in parts (or refused) does not wait for the view.
    connect(summaryWindow_, &SummaryWindow::pageStateChanged, this,
            [this, save, print](SummaryWindow::PageState state) {
              const bool printable =
                  state == SummaryWindow::PageState::Loaded || summaryWindow_->printsInParts();
              save->setEnabled(printable);
              print->setEnabled(printable);
            });
  }
  return *summaryWindow_;
}

bool ConsoleMainWindow::summaryWindowIsMain() const {
  // The window does not exist until a summary has been shown, and until then it cannot be the
  // active one.
  return summaryWindow_ && summaryWindow_->isActiveWindow();
}

void ConsoleMainWindow::showSummary() {
  const auto request = controller_.summaryRequest();
  // No request means that there is nothing to summarise, which passes silently. A request whose
  // page cannot be built beeps.
  if (!request) return;
  auto page = controller_.showSummaryFor(request->list);
  if (!page) {
    beep();
    return;
  }
  SummaryWindow& window = summaryWindow();
  window.showPage(QString::fromStdString(page->title), std::move(page->markup));
  // Placed only when it is about to appear, so a summary window that is already open stays where
  // the user put it.
  if (!window.isVisible()) window.placeOver(*this);
  window.show();
  window.raise();
  window.activateWindow();
}

// Joins the message and the reason into one sentence and adds the full stop only if it is missing:
// "Couldn't print the table" and "the table changed while it was being printed" become one line
// ending in a single stop. The box belongs to the window given, so it opens over the one the
// command came from.
void ConsoleMainWindow::reportFailure(QWidget* owner, const QString& message,
                                      const QString& reason) {
  beep();
  auto* box = new QMessageBox(QMessageBox::Warning, owner->windowTitle(),
                              message + ": " + reason + (reason.endsWith('.') ? "" : "."),
                              QMessageBox::Ok, owner);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  qp::makeReadable(*box);
  box->open();
}

// The dialog stays open when it reaches its maximum, so the caller has to close it. Closing
// deletes it, which is why callers hold it in a QPointer and check that before use.
QProgressDialog* ConsoleMainWindow::openProgress(QWidget* owner, const QString& text, int pages) {
  auto* progress = new QProgressDialog(text, "Cancel", 0, pages, owner);
  progress->setWindowTitle("Print");
  qp::fitWindowTitle(*progress);
  progress->setWindowModality(Qt::WindowModal);
  progress->setMinimumDuration(0);
  progress->setAutoReset(false);
  progress->setAutoClose(false);
  progress->setAttribute(Qt::WA_DeleteOnClose);
  progress->setValue(0);
  progress->show();
  return progress;
}

void ConsoleMainWindow::printSummary() {
  // Read once, before any dialog opens, since the print dialog takes the focus and would change
  // the answer. The handlers below use the captured value.
  const bool summaryMain = summaryWindowIsMain();
  QTableView* table = nullptr;
  if (!summaryMain && shownContent() == logView_) table = jobTable_;
  if (!summaryMain && shownContent() == billingIDsView_) table = idsTable_;
  if (!summaryMain && !table) {
    beep();
    return;
  }
  // A summary is held back too while a table is printing.
  if (tablePrint_) {  // one table at a time; its progress dialog says so
    beep();
    return;
  }
  // A page that cannot be printed is refused before the print dialog.
  if (const QString refused = summaryMain ? summaryWindow_->refusal() : QString();
      !refused.isEmpty())
    return reportFailure(summaryWindow_, "Couldn't print the summary", refused);
  // Shared, because the print dialog only borrows it and the handlers need it after this method
  // has returned.
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setPageLayout(SummaryWindow::pageLayout());
  auto* dialog =
      new QPrintDialog(printer.get(), summaryMain ? static_cast<QWidget*>(summaryWindow_) : this);
  dialog->setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog->setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  // A temporary TablePrinter lays the table out only to count its pages, which gives the dialog
  // its range. The real run is created in printTable().
  if (table) dialog->setMinMax(1, qp::manager::TablePrinter(*table, *printer).pages().pageCount);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The page is locked while the dialog is open, so what is printed is what was on show. Every way
  // out has to unlock it again: a cancelled dialog does so below, an accepted one in
  // printSummaryOn() or writeSummaryPdf().
  if (summaryMain) summaryWindow_->setEditable(false);
  connect(dialog, &QDialog::finished, this, [this, printer, table, summaryMain](int result) {
    if (summaryMain) {
      if (result == QDialog::Accepted) return printSummaryOn(printer);
      return summaryWindow_->setEditable(true);
    }
    if (result == QDialog::Accepted) printTable(*table, printer);
  });
  dialog->open();
}

// Prints in two steps: the table goes to a PDF in a temporary folder, and only a complete one is
// sent to the chosen printer. A cancelled or broken run therefore costs no paper.
void ConsoleMainWindow::printTable(QTableView& table, std::shared_ptr<QPrinter> chosen) {
  const bool jobs = &table == jobTable_;
  auto spoolFolder = std::make_shared<QTemporaryDir>();
  if (!spoolFolder->isValid())
    return reportFailure(this, "Couldn't print the table", "no temporary folder could be made");
  const QString file = spoolFolder->filePath("table.pdf");
  std::shared_ptr<QPrinter> spool = qp::manager::spoolPrinterFor(*chosen, file);
  auto* run = new qp::manager::TablePrinter(table, *spool, this);
  // The run deletes itself only in its finished handler, which is not connected yet, so it has to
  // be deleted here.
  if (!run->start()) {
    delete run;
    return reportFailure(this, "Couldn't print the table",
                         "none of the chosen pages is in the table");
  }
  // Set only once the run has really started, and cleared in the finished handler. printSummary()
  // refuses further prints as long as it is set.
  tablePrint_ = run;
  QPointer<QProgressDialog> progress = openProgress(
      this, jobs ? "Printing the job log..." : "Printing the billing IDs...", run->span().count());
  connect(progress, &QProgressDialog::canceled, run, &qp::manager::TablePrinter::cancel);
  connect(run, &qp::manager::TablePrinter::progress, this, [progress](int printed, int) {
    // The dialog may already be closed, and so deleted, while reports still come in.
    if (progress) progress->setValue(printed);
  });
  // The captured folder and spool printer have to live as long as the run: the folder removes its
  // files when it goes, and the run writes through the printer.
  connect(run, &qp::manager::TablePrinter::finished, this,
          [this, run, progress, spoolFolder, spool, chosen, file, jobs](bool completed) {
            run->deleteLater();
            tablePrint_ = nullptr;
            // Read before the dialog is closed, because closing it counts as cancelling and would
            // make every finished print look cancelled.
            const bool cancelled = progress && progress->wasCanceled();
            if (progress) progress->close();
            if (cancelled) return;  // nothing went to the printer
            // An empty string means success. A run that was not cancelled but did not complete is
            // put down to a change in the table.
            QString failure = completed ? qp::manager::sendPdfToPrinter(
                                              file, *chosen, jobs ? "Logs" : "Billing IDs")
                                        : "the table changed while it was being printed";
            if (!failure.isEmpty()) reportFailure(this, "Couldn't print the table", failure);
          });
}

// Shared by printing and saving: writes the summary to a PDF, then calls whole(), which sends or
// moves the finished file and returns the reason if that fails, or an empty string. The caller
// must already have locked the page with setEditable(false); it is unlocked here when the writing
// ends.
void ConsoleMainWindow::writeSummaryPdf(const QString& file, const QPageLayout& layout,
                                        const QPageRanges& ranges, const QString& busyText,
                                        const QString& failureMessage,
                                        std::function<QString()> whole) {
  // The callback is handed over before the dialog exists and can even run before it does, so both
  // share this pointer, which is filled in further down. Until then it is null and there is
  // nothing to close.
  auto progress = std::make_shared<QPointer<QProgressDialog>>();
  auto cancelled = std::make_shared<bool>(false);
  summaryWindow_->writePdf(
      file, layout, ranges,
      [this, progress, cancelled, failureMessage, whole](const QString& failure) {
        const bool dropped = *cancelled;  // closing the dialog cancels it too
        if (*progress) (*progress)->close();
        // Unlocked before the check for a cancelled run, so that the page can be edited again
        // however the run ended.
        summaryWindow_->setEditable(true);
        if (dropped) return;
        // whole() is called only after a PDF without failure, so a half-written file is neither
        // sent nor moved into place.
        const QString reason = failure.isEmpty() ? whole() : failure;
        if (!reason.isEmpty()) reportFailure(summaryWindow_, failureMessage, reason);
      });
  if (!summaryWindow_->writingPdf()) return;  // refused at once, and said why
  // A page in one piece: the renderer cannot be stopped half-way, and Cancel drops what it
  // writes. A page in parts stops at once.
  *progress = openProgress(summaryWindow_, busyText, summaryWindow_->pdfParts());
  connect(summaryWindow_, &SummaryWindow::pdfProgress, *progress, &QProgressDialog::setValue);
  // The flag is set before cancelPdf(), so the callback sees the run as dropped even if it is
  // called from within that call.
  connect(*progress, &QProgressDialog::canceled, this, [this, cancelled] {
    *cancelled = true;
    summaryWindow_->cancelPdf();
  });
}

void ConsoleMainWindow::printSummaryOn(std::shared_ptr<QPrinter> chosen) {
  auto spoolFolder = std::make_shared<QTemporaryDir>();
  if (!spoolFolder->isValid()) {
    // writeSummaryPdf() is not reached on this path, so the page has to be unlocked here.
    summaryWindow_->setEditable(true);
    return reportFailure(summaryWindow_, "Couldn't print the summary",
                         "no temporary folder could be made");
  }
  const QString file = spoolFolder->filePath("summary.pdf");
  const QString title = summaryWindow_->windowTitle();
  // Page ranges are passed only if the user chose some; otherwise the set is empty. The folder is
  // captured by the last argument to keep the file until it has been sent.
  writeSummaryPdf(
      file, chosen->pageLayout(),
      chosen->printRange() == QPrinter::PageRange ? chosen->pageRanges() : QPageRanges(),
      "Printing the summary...", "Couldn't print the summary", [spoolFolder, file, chosen, title] {
        return qp::manager::sendPdfToPrinter(file, *chosen, title);
      });
}

void ConsoleMainWindow::saveSummary() {
  // The command belongs to the summary window and only beeps when another window is active.
  if (!summaryWindowIsMain()) {
    beep();
    return;
  }
  if (const QString refused = summaryWindow_->refusal(); !refused.isEmpty())
    return reportFailure(summaryWindow_, "Couldn't save the summary", refused);
  // Locked from the moment the dialog opens, so that the saved page is the one the user saw.
  // Cancelling unlocks it in the rejected handler; accepting leaves that to saveSummaryAs().
  summaryWindow_->setEditable(false);
  auto* dialog = new QFileDialog(summaryWindow_, "Save Summary");
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilter("PDF (*.pdf)");
  dialog->setDefaultSuffix("pdf");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& file) { saveSummaryAs(QFileInfo(file).absoluteFilePath()); });
  connect(dialog, &QFileDialog::rejected, this, [this] { summaryWindow_->setEditable(true); });
  dialog->open();
}

void ConsoleMainWindow::saveSummaryAs(const QString& target) {
  // Written beside the chosen file and put in its place only once whole: a failed run leaves
  // neither a short file nor an existing one damaged.
  auto part = std::make_shared<QTemporaryFile>(target + ".XXXXXX.part");
  if (!part->open()) {
    summaryWindow_->setEditable(true);
    reportFailure(summaryWindow_, "Couldn't save the summary",
                  "\u201c" + QFileInfo(target).absolutePath() + "\u201d cannot be written into");
    return;
  }
  // Closed so that the PDF writer can open the file by name. The temporary file object still owns
  // it and removes it if the run fails or is cancelled.
  part->close();
  writeSummaryPdf(part->fileName(), SummaryWindow::pageLayout(), QPageRanges(),
                  "Saving the summary as PDF...", "Couldn't save the summary", [part, target] {
                    QFile::remove(target);
                    if (!part->rename(target))
                      return "\u201c" + target + "\u201d could not be written";
                    // From here on the file is the user's. Without this line it would be deleted,
                    // under its new name, along with the temporary file object.
                    part->setAutoRemove(false);
                    return QString();
                  });
}

void ConsoleMainWindow::save() {
  // The controller chooses what Save means. It is told whether the summary window is active,
  // because only this class knows that.
  switch (controller_.saveTarget(summaryWindowIsMain())) {
    case qp::manager::MyController::SaveTarget::Summary:
      return saveSummary();
    case qp::manager::MyController::SaveTarget::BillingIDs:
      return saveIDsWithDialogue();
    case qp::manager::MyController::SaveTarget::Jobs:
      return saveJobsWithDialogue();
    case qp::manager::MyController::SaveTarget::None:
      return beep();
  }
}

void ConsoleMainWindow::openQPDB() {
  auto* dialog = new QFileDialog(this, "Open DB");
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter("Databases (*.db)");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The dialog only hands over the path; opening the database and refreshing the window are left
  // to the controller.
  connect(dialog, &QFileDialog::fileSelected, this,
          [this](const QString& file) { controller_.openQPDB(file.toStdString()); });
  dialog->open();
}

// The quit is posted with a zero timer, so the close event is finished before the application
// starts to shut down.
void ConsoleMainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // Closing the main window ends the console (the summary window with it).
  QTimer::singleShot(0, qApp, &QApplication::quit);
}
