/*
 * Runs the console behind its window: it opens a database for the two table data sources, keeps
 * the source list and the smart lists, and turns selections, drags and commands into changes of
 * them. A smart list is tied to its tree entry by position alone: child i of the Logs group is
 * smartLists_[i], so adding, removing and moving must be done to both. Construction prepares the
 * state and awakeFromNib() supplies the window, which most other methods use without a test. Code
 * that changes the selection calls followSelection() afterwards to bring the content view and the
 * job search in line.
 */
#include "manager/app/logic/my_controller.h"

#include <algorithm>
#include <numeric>

#include "manager/core/database_check.h"
#include "manager/core/replacing_file.h"
#include "manager/core/summary.h"

namespace qp::manager {
namespace {

// The row numbers 0 to count - 1, so 3 gives 0, 1, 2. A negative count gives no rows; cast
// unclamped, it would ask for an enormous vector.
std::vector<int> allRows(int count) {
  std::vector<int> rows(static_cast<std::size_t>(std::max(count, 0)));
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

const FileMenuItems kLogMenu{"New...", "Import...", ConsoleAction::None, ConsoleAction::None};

}  // namespace

// The array is static because the returned span only refers to it.
std::span<const std::string> jobTableColumns() {
  static const std::string columns[] = {
      "job_time_stamp",   "billing_id", "document_name", "page_count", "copy_count",
      "page_sub_total",   "colour",     "duplex",        "media",      "media_type",
      "device_name",      "login_name", "host_name",     "app_name",   "page_size_width",
      "page_size_height", "device_uri", "cups_job_id"};
  return columns;
}

// Tries "Logs.csv", "Logs-1.csv", "Logs-2.csv" and so on until a name is free. The name is only
// looked up, not reserved, so the file should be written soon after.
std::filesystem::path promisedFileName(const std::filesystem::path& folder, std::string_view base,
                                       std::string_view extension) {
  // A name is a file name, never a path: a list called "a/b" must not reach into a subfolder.
  std::string safe(base);
  std::replace(safe.begin(), safe.end(), '/', '-');
  std::error_code error;
  for (int n = 0;; ++n) {
    std::string name = safe + (n > 0 ? "-" + std::to_string(n) : "") + "." + std::string(extension);
    std::filesystem::path candidate = folder / name;
    // The status of the link itself is asked for, so a link whose target is gone still counts as
    // taken. If the folder cannot be examined, the status is unknown, which counts as not
    // existing: the loop ends with that name and the failure shows on writing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error)))
      return candidate;
  }
}

// Names are quoted and separated by commas; a single name chooses the singular message.
AlertText unwrittenFilesAlert(const std::vector<std::string>& names,
                              const std::filesystem::path& folder) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
  return {names.size() == 1 ? "The file could not be written" : "The files could not be written",
          list + " could not be written into \"" + folder.string() +
              "\". Check that the folder exists, that you may write into it and that the disk "
              "has room."};
}

// The translator and the job data source are built from env_, since the parameter has already been
// moved from. This needs env_ to be declared before them in the class, because members are
// initialised in the order of declaration.
MyController::MyController(ConsoleEnvironment environment)
    : env_(std::move(environment)),
      translator_(env_.clock, env_.zone, env_.log),
      jobDataSource_(env_.clock, env_.zone, env_.log) {
  dbPath_ = chooseDefaultDatabase(env_.locations);
  treeData_ = SimpleTreeNode::treeFromDictionary(initInfo());
  // The handlers hold `this`, so the controller must stay at its address while the data sources
  // can report to it.
  auto report = [this](const std::string& what, const std::string& reason) {
    writeFailed(what, reason);
  };
  idsDataSource_.setWriteFailedHandler(report);
  jobDataSource_.setWriteFailedHandler(report);
}

// Before awakeFromNib() there is no window to show an alert on, and the report is dropped.
void MyController::writeFailed(const std::string& what, const std::string& reason) {
  if (!window_) return;
  window_->showAlert(what, "The database refused the change (" + reason +
                               "). Nothing was changed in \u201c" + dbPath_.string() + "\u201d.");
}

// Settles the database first, then sets up the tables and the source list, and checks for syncing
// at the end. A stored file that proves unusable is replaced by the default, unless it is merely
// busy. If the default fails too, the console still starts, with its data sources closed.
void MyController::awakeFromNib(ConsoleWindow& window) {
  window_ = &window;
  // Kept apart because dbPath_ is about to take the chosen path, while the fallback and its
  // message need the default.
  const std::filesystem::path defaultDatabase = dbPath_;
  StartDatabase start =
      chooseStartDatabase(env_.preferences.dbPath(), dbPath_, env_.locations.centralDatabase);
  DatabaseCheck check = verifyDB(start.path);
  // A file that another program holds locked is kept for the next start: it is there, only busy.
  if (!check.usable() && check.problem != DatabaseCheck::Problem::Busy &&
      start.path != defaultDatabase) {
    // The file chosen last time has been replaced by something else: back to the default.
    window.beep();
    window.showAlert(unusableDatabaseMessage(check),
                     unusableDatabaseText(start.path, check,
                                          "quirePad Manager opens \u201c" +
                                              defaultDatabase.string() + "\u201d instead."));
    // Passing no stored path forces the default and sets the flag to store it, so the bad path in
    // the preferences is overwritten if the default proves usable.
    start = chooseStartDatabase(std::nullopt, defaultDatabase, env_.locations.centralDatabase);
    check = verifyDB(start.path);
  }
  dbPath_ = start.path;
  databaseUsable_ = check.usable();
  readOnly_ = check.readOnly;
  readOnlyReason_ = check.reason;
  // A file the console cannot work on is never remembered.
  if (start.storeAsDbPath && databaseUsable_) env_.preferences.setDbPath(dbPath_.string());
  // Independent of the check: the central database is announced even when the next alert has to
  // say that it cannot be used.
  if (start.announceCentral) {
    window.beep();
    window.showAlert("Database Automatically Chosen",
                     "quirePad Manager has automatically selected the server database. To "
                     "operate on a different database select it using 'File->Open DB...'");
  }
  if (!databaseUsable_) {
    window.beep();
    window.showAlert(
        unusableDatabaseMessage(check),
        unusableDatabaseText(dbPath_, check, "Choose another database with File > Open DB..."));
  }
  window.setTitle(windowTitleFor(dbPath_, env_.locations.centralDatabase));
  window.setRepresentedFile(dbPath_);
  // The data sources stay closed on a file they cannot read: no statement fails over and over.
  if (databaseUsable_) {
    idsDataSource_.setDB(dbPath_);
    jobDataSource_.setDB(dbPath_);
  }
  // Columns, order and delimiter are set even when no file could be opened, because openQPDB()
  // does not set them when the user picks a database later.
  jobDataSource_.setColumns(jobTableColumns());
  const SortDescriptor newestFirst{std::string(kInitialSortColumn), false};
  jobDataSource_.setSortString(OrderClause::decodeSortDescriptors({&newestFirst, 1}));
  jobDataSource_.setExportDelimiter(exportDelimiterOf(env_.preferences));

  smartLists_ = loadSmartLists(env_.preferences);
  // Entries are appended in the order of smartLists_, which sets up the match by position that
  // smartListFor() relies on. The group must have no children before this loop.
  TreeNode* logs = logsGroup();
  for (const SmartList& list : smartLists_)
    logs->insertChild(SimpleTreeNode::leaf(list.name.value_or("")), logs->numberOfChildren());
  window.reloadSourceList();
  window.bringToFront();
  // Comes after the path has been stored, as the check compares the stored path.
  checkDBIsSynced();
}

// The file is verified before any state changes, so a refused one leaves the current database,
// title and preferences untouched. Unlike at the start, a busy file is refused here as well.
void MyController::openQPDB(const std::filesystem::path& file) {
  const DatabaseCheck check = verifyDB(file);
  if (!check.usable()) {
    // Nothing changes: the console keeps its database, and the file is not remembered.
    window_->beep();
    window_->showSheet(
        unusableDatabaseMessage(check),
        unusableDatabaseText(file, check,
                             databaseUsable_ ? "quirePad Manager keeps working on \u201c" +
                                                   dbPath_.string() + "\u201d."
                                             : "Choose another database."));
    return;
  }
  dbPath_ = file;
  databaseUsable_ = true;
  readOnly_ = check.readOnly;
  readOnlyReason_ = check.reason;
  // The two data sources open the file separately, and a failure of one does not keep the other
  // from trying.
  if (idsDataSource_.setDB(dbPath_)) {
    window_->billingIdsChanged();
  } else {
    window_->beep();
    env_.log.error("Major error opening DB!!!");
  }
  if (jobDataSource_.setDB(dbPath_)) {
    // Sets the search that is already in force once more, now against the new file, so that the
    // chosen filter outlives the change of database.
    jobDataSource_.setTableSearchString(jobDataSource_.tableSearchString());
  } else {
    window_->beep();
    env_.log.error("Major error opening DB!!!");
  }
  window_->setTitle(windowTitleFor(dbPath_, env_.locations.centralDatabase));
  window_->setRepresentedFile(dbPath_);
  // Must come before checkDBIsSynced(), which would otherwise judge the previously stored path.
  env_.preferences.setDbPath(dbPath_.string());
  window_->bringToFront();
  checkDBIsSynced();
}

// Recomputes whether the tables may be edited: the file must be usable, not synced and not
// read-only. At most one sheet is shown, and syncing goes before read-only when both hold. An
// unusable file disables the tables without a sheet, since the caller has already reported it.
void MyController::checkDBIsSynced() {
  const std::optional<std::string> server = env_.agentServerName();
  const bool synced = databaseUsable_ && isSyncedDatabase(server, env_.preferences.dbPath(),
                                                          env_.locations.userDatabase);
  tablesEnabled_ = databaseUsable_ && !synced && !readOnly_;
  window_->setTablesEnabled(tablesEnabled_);
  if (synced) {
    window_->beep();
    // The server name can be dereferenced here, because a database counts as synced only when
    // there is one.
    window_->showSheet("Database Synced with Server", syncedDatabaseText(*server));
  } else if (databaseUsable_ && readOnly_) {
    window_->beep();
    window_->showSheet("Read-Only Database", readOnlyDatabaseText(dbPath_, readOnlyReason_));
  }
}

void MyController::preferencesSetAside(const std::filesystem::path& keptAs) {
  window_->showAlert("Preferences Could Not Be Read",
                     "quirePad Manager could not read its preferences (its database, smart "
                     "lists, toolbar and source-list width) and starts with its defaults. The "
                     "unreadable file is kept as \u201c" +
                         keptAs.string() + "\u201d.");
}

void MyController::applicationWillTerminate() {
  saveSmartLists();
}

void MyController::saveSmartLists() {
  // Written at every change: a session that ends by logout or shutdown may never reach the
  // termination steps.
  if (!env_.preferences.setSmartListSet(smartLists_)) env_.log.error("Smart lists not saved");
}

// Finds the record by the entry's place under Logs, not by its name, so two lists may share a
// name. Entries elsewhere, or without a record at their place, give null. The pointer leads into
// the vector and must not be kept across adding, removing or moving a list.
SmartList* MyController::smartListFor(const TreeNode* node) {
  if (!parentIsNamed(node, kLogsEntry)) return nullptr;
  auto index = node->nodeParent()->indexOfChild(node);
  if (!index || static_cast<std::size_t>(*index) >= smartLists_.size()) return nullptr;
  return &smartLists_[static_cast<std::size_t>(*index)];
}

// Null both for no selection and for several entries, so callers treat the two alike.
TreeNode* MyController::singleSelectedNode() const {
  auto nodes = window_->selectedNodes();
  return nodes.size() == 1 ? nodes.front() : nullptr;
}

// Keeps contentView_ equal to what the window shows. Saving, removing rows and validating the
// toolbar all decide by that field, so a view should be switched through here.
void MyController::setContentView(ContentView view) {
  contentView_ = view;
  window_->setContentView(view);
}

void MyController::reportContentView(const char* name, const char* identifier) {
  env_.analytics.contentView(name, "ContentView", identifier);
}

// Differs from outlineViewAction() in the empty case: that one leaves the view as it is, this one
// puts up the placeholder.
void MyController::followSelection() {
  // With nothing selected no list is shown: neither a stale job log nor its summary.
  if (window_->selectedNodes().empty()) {
    setContentView(ContentView::Placeholder);
    window_->setFileMenu(kLogMenu);
    return;
  }
  outlineViewAction();
}

// Shows what the one selected entry stands for. Several selected entries change nothing, so the
// previous content stays. Level 1 is tested before the names, so a smart list that happens to be
// called like a group is still treated as a list.
void MyController::outlineViewAction() {
  const auto nodes = window_->selectedNodes();
  if (nodes.size() >= 2) {
    env_.log.notice("Multiple Rows Selected");
    return;
  }
  if (nodes.empty()) return;
  TreeNode* node = nodes.front();
  if (node->level() == 1) {
    const SmartList* list = smartListFor(node);
    if (!list) return;
    // The search is set before the view is switched, so the log does not appear with the previous
    // entry's filter.
    jobDataSource_.setTableSearchString(SQLWhereFromSmartList(*list));
    reportContentView("logView Smart", "logViewSmart");
    setContentView(ContentView::Log);
    window_->setFileMenu(kLogMenu);
  } else if (nodeName(node) == kBillingIDsEntry) {
    reportContentView("billingIDsView", "billingIDsView");
    window_->billingIdsChanged();
    setContentView(ContentView::BillingIDs);
    // In a synced or read-only database both menu items lose their actions, because each would add
    // rows to the table.
    const bool writable = tablesEnabled_;
    window_->setFileMenu({"New Billing ID...", "Import Billing IDs...",
                          writable ? ConsoleAction::AddToIDsTable : ConsoleAction::None,
                          writable ? ConsoleAction::OpenIDsWithDialogue : ConsoleAction::None});
  } else if (nodeName(node) == kLogsEntry) {
    reportContentView("logView", "logView");
    jobDataSource_.setTableSearchString(FilterClause::allJobs());
    setContentView(ContentView::Log);
    window_->setFileMenu(kLogMenu);
  }
}

bool MyController::validateDrop(const TreeNode* proposedParent, int childIndex, bool fromThisView,
                                bool hasPrivateType) const {
  // A negative index names no place between the children, and only the Logs group takes drops.
  if (childIndex < 0 || !proposedParent || nodeName(proposedParent) != kLogsEntry) return false;
  // Entries move only within this list; another program's drag carries no nodes of ours.
  if (!fromThisView || draggedNodes_.empty()) return false;
  if (hasPrivateType && proposedParent->isDescendantOfNodeInArray(draggedNodes_)) return false;
  // Compares the first dragged entry's parent alone; acceptDrop() later refuses a drag that does
  // not come down to one entry.
  return draggedNodes_.front()->nodeParent() == proposedParent;
}

// Moves one entry within its parent and, under Logs, moves its record along. The checks are made
// here again, as the drop may differ from what validateDrop() saw. The refusals come before the
// first change, so they leave tree and records as they were.
void MyController::acceptDrop(TreeNode* target, int childIndex, bool hasPrivateType) {
  if (!target) target = treeData_.get();
  if (childIndex < 0) childIndex = 0;
  if (!hasPrivateType) {
    env_.log.notice("Invalid Drag");
    window_->reloadSourceList();
    window_->selectNodes({});
    return;
  }
  // Entries that lie below another dragged entry are covered by it, so dragging a parent with its
  // children still counts as one.
  const auto cover = TreeNode::minimumNodeCoverFromNodesInArray(draggedNodes_);
  if (cover.size() != 1) {
    env_.log.notice("Invalid drag!");
    return;
  }
  // These pointers stay valid through the move, because the entry is taken out and put back as the
  // same object.
  const auto selection = window_->selectedNodes();
  TreeNode* node = cover.front();
  if (node->nodeParent() != target) {
    env_.log.notice("Invalid drag, drags can only occur within the same parent");
    return;
  }
  const int from = *target->indexOfChild(node);
  // The index counts gaps with the entry still in place, so taking it out shifts the later ones
  // down by one. Dragging A in A, B, C to index 2 gives from 0 and to 1, hence B, A, C; dragging C
  // to index 0 needs no correction.
  int to = childIndex;
  if (from < to) --to;
  auto owned = target->removeChild(node);
  // Clamped after the removal, when the group has one child fewer, so that a drop past the end
  // lands last.
  to = std::clamp(to, 0, target->numberOfChildren());
  target->insertChild(std::move(owned), to);
  if (target == logsGroup() && static_cast<std::size_t>(from) < smartLists_.size()) {
    // The record takes the same steps with the same two indexes. It is moved out first because
    // erase() destroys its element and shifts those behind it.
    SmartList moved = std::move(smartLists_[static_cast<std::size_t>(from)]);
    smartLists_.erase(smartLists_.begin() + from);
    smartLists_.insert(
        smartLists_.begin() +
            std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(smartLists_.size())),
        std::move(moved));
  }
  if (target == logsGroup()) saveSmartLists();
  window_->reloadSourceList();
  window_->selectNodes(selection);
  // The drag may have selected the moved entry on its way.
  followSelection();
}

// Writes every row that `search` shows of a table's data source, which shows its own search
// again afterwards.
template <class Source, class Search>
MyController::EntryWrite writeAllRows(Source& source, Search search,
                                      const std::filesystem::path& file, SystemLog& log,
                                      const char* emptyMessage) {
  // The table on screen uses this same data source, so its search is put aside and set again
  // below, whether the write succeeds, fails or finds no rows.
  const auto saved = source.tableSearchString();
  source.setTableSearchString(std::move(search));
  // Counted after the search has changed, so the number belongs to the rows to be written. No rows
  // give Empty and no file, which callers can tell from a failed write.
  const int count = source.numberOfRows();
  auto result = MyController::EntryWrite::Empty;
  if (count == 0)
    log.notice(emptyMessage);
  else
    result = source.writeToFile(file, allRows(count)) ? MyController::EntryWrite::Written
                                                      : MyController::EntryWrite::Failed;
  source.setTableSearchString(saved);
  return result;
}

MyController::EntryWrite MyController::writeJobs(const std::filesystem::path& file,
                                                 FilterClause clause) {
  return writeAllRows(jobDataSource_, std::move(clause), file, env_.log,
                      "Job table is empty can not save!");
}

MyController::EntryWrite MyController::writeBillingIds(const std::filesystem::path& file) {
  return writeAllRows(idsDataSource_, std::string(), file, env_.log,
                      "IDs table is empty can not save!");
}

// An entry that stands for no table still gets a file, whose text tells the receiver that the drag
// was not valid.
MyController::EntryWrite MyController::writeDragError(const std::filesystem::path& file) {
  env_.log.notice("HUH?");
  ReplacingFile out(file);
  out.write("Illegal Drag Operation perfromed by quirePad Manager 6367");
  return out.commit() ? EntryWrite::Written : EntryWrite::Failed;
}

// Writes one file for each dragged entry and returns the bare names of those that were written. A
// failed write does not stop the others; the failures are gathered into one alert at the end.
std::vector<std::string> MyController::namesOfPromisedFiles(const std::filesystem::path& folder,
                                                            const std::vector<TreeNode*>& nodes) {
  std::vector<std::string> names;
  std::vector<std::string> failed;
  for (TreeNode* node : nodes) {
    const std::string& name = nodeName(node);
    std::filesystem::path file;
    EntryWrite written;
    // The level keeps a smart list named like a group from being exported as that group.
    if (node->level() == 0 && name == kBillingIDsEntry) {
      file = promisedFileName(folder, name, "txt");
      written = writeBillingIds(file);
    } else if (node->level() == 0 && name == kLogsEntry) {
      file = promisedFileName(folder, name, "csv");
      written = writeJobs(file, FilterClause::allJobs());
    } else if (node->level() > 0 && parentIsNamed(node, kLogsEntry) && smartListFor(node)) {
      file = promisedFileName(folder, name, "csv");
      written = writeJobs(file, SQLWhereFromSmartList(*smartListFor(node)));
    } else {
      file = promisedFileName(folder, "ERROR", "csv");
      written = writeDragError(file);
    }
    // An empty table ends the whole loop: entries after it are not written, while files already
    // written are still returned.
    if (written == EntryWrite::Empty) {
      window_->beep();
      break;
    }
    // Only files that exist are handed to the drop target; the others are named to the user.
    if (written == EntryWrite::Written)
      names.push_back(file.filename().string());
    else
      failed.push_back(file.filename().string());
  }
  if (!failed.empty()) {
    const AlertText alert = unwrittenFilesAlert(failed, folder);
    window_->showAlert(alert.message, alert.informative);
  }
  return names;
}

// A context menu is offered for entries on level 1 and for Logs. The entry is selected first,
// because commands such as removeSmartList() act on the selection and not on the entry clicked.
bool MyController::menuForItem(TreeNode* node) {
  if (!node || (node->level() != 1 && nodeName(node) != kLogsEntry)) return false;
  window_->selectNodes({node});
  outlineViewAction();
  return true;
}

void MyController::setNodeName(TreeNode* node, std::string name) {
  if (!node) return;
  // A smart list renamed in place keeps its new name, as one renamed in the editor does.
  if (SmartList* list = smartListFor(node)) {
    // Copied here, since the name is moved into the tree entry at the end.
    list->name = name;
    saveSmartLists();
  }
  simpleData(*node).setName(std::move(name));
}

void MyController::addSmartList() {
  // New lists always go into "Logs", where their place gives their record.
  TreeNode* group = logsGroup();
  // The qualified name is needed: inside the class, the plain one would find this member function
  // instead of the free function.
  manager::addSmartList(smartLists_);
  saveSmartLists();
  // Takes the last record as the new one and appends its entry at the end of the group, so both
  // have the same index.
  group->insertChild(SimpleTreeNode::leaf(smartLists_.back().name.value_or("")),
                     group->numberOfChildren());
  window_->reloadSourceList();
  window_->expandNode(group);
  // The new entry must be the selected one before the editor opens, as editFilterCriteria() loads
  // the list of the selected entry.
  window_->selectNodes({group->lastChild()});
  followSelection();
  editFilterCriteria();
}

// The index counts both records and entries and must be valid in both. The record goes first, and
// the free function also tells which list to select next, if one is left to select.
void MyController::removeSmartListAt(std::size_t index) {
  TreeNode* group = logsGroup();
  const auto next = manager::removeSmartList(smartLists_, index);
  saveSmartLists();
  draggedNodes_.clear();  // they may include the node that goes now
  // The group gives up the entry here and nobody takes it over, so pointers to it must not be used
  // from now on.
  group->removeChild(group->childAtIndex(static_cast<int>(index)));
  window_->selectNodes({});
  window_->reloadSourceList();
  // The index refers to the shortened list, and so is looked up after the entry has gone.
  if (next) window_->selectNodes({group->childAtIndex(static_cast<int>(*next))});
  followSelection();
}

// Needs exactly one selected smart list; a group, several entries or no selection only beep.
void MyController::removeSmartList() {
  TreeNode* node = singleSelectedNode();
  if (!node || !parentIsNamed(node, kLogsEntry) || !smartListFor(node)) {
    window_->beep();
    return;
  }
  // The index can be dereferenced, since smartListFor() has just found a record by the same
  // lookup.
  removeSmartListAt(static_cast<std::size_t>(*node->nodeParent()->indexOfChild(node)));
}

// With one entry selected, its list is edited. With none or several, the last entry under Logs is
// selected and used. A selected entry that is no smart list, such as a group, opens nothing.
void MyController::editFilterCriteria() {
  auto selected = window_->selectedNodes();
  TreeNode* node = selected.size() == 1 ? selected.front() : nullptr;
  if (!node) {
    TreeNode* group = logsGroup();
    window_->expandNode(group);
    node = group->lastChild();
    if (node) window_->selectNodes({node});
  }
  SmartList* list = smartListFor(node);
  if (!list) return;
  // One beep for each row the editor refused to remove: a list without criteria gives one, because
  // the editor keeps its last row.
  for (int refused = editor_.load(*list, env_.zone, env_.clock.now()); refused > 0; --refused)
    window_->beep();
  window_->openCriteriaEditor();
}

// Writes the editor's rows back into the selected list. The selection is read anew, as the editor
// does not hold on to the list it was loaded from.
void MyController::doneEditFilterCriteria() {
  TreeNode* node = singleSelectedNode();
  SmartList* list = smartListFor(node);
  if (!list || editor_.rows().empty()) {
    window_->beep();
    window_->closeCriteriaEditor();
    return;
  }
  // From here on the list is an established one, and cancelling a later edit will not remove it.
  list->isNew = false;
  list->type = editor_.type;
  list->criteria = editor_.criteria();
  setNodeName(node, editor_.title);  // stores the list with its new name
  window_->closeCriteriaEditor();
  window_->reloadSourceList();
  window_->selectNodes({node});
  // Selecting the same entry again does not by itself apply the new criteria; this sets the job
  // search from them.
  followSelection();
}

// The editor works on its own copy of the criteria, so an existing list needs no restoring. A list
// still marked new has not been confirmed once, and cancelling takes it away again.
void MyController::cancelEditFilterCriteria() {
  TreeNode* node = singleSelectedNode();
  SmartList* list = smartListFor(node);
  if (!list) {
    window_->beep();
    return;
  }
  if (list->isNew)
    removeSmartListAt(static_cast<std::size_t>(*node->nodeParent()->indexOfChild(node)));
  window_->closeCriteriaEditor();
}

// The summary window goes first when it is the main one, whatever the console shows behind it. The
// placeholder has nothing to save.
MyController::SaveTarget MyController::saveTarget(bool summaryWindowIsMain) const {
  if (summaryWindowIsMain) return SaveTarget::Summary;
  if (contentView_ == ContentView::BillingIDs) return SaveTarget::BillingIDs;
  if (contentView_ == ContentView::Log) return SaveTarget::Jobs;
  return SaveTarget::None;
}

// The table is refreshed whether or not a row was added; an empty result means the database took
// no new ID.
std::optional<int> MyController::addToIDsTable() {
  const std::optional<int> row = idsDataSource_.addNewIDToDB();
  window_->billingIdsChanged();
  if (!row) window_->beep();
  return row;
}

// The confirmation is handed on for jobs alone; billing IDs go without a question. With the
// placeholder shown nothing is removed, and the sound is kept for a removal that took place.
bool MyController::removeSelectedRows(std::span<const int> rows,
                                      const std::function<bool()>& confirm) {
  bool removed = false;
  if (contentView_ == ContentView::BillingIDs) {
    removed = idsDataSource_.removeSelectedRows(rows);
    if (removed) window_->billingIdsChanged();
  } else if (contentView_ == ContentView::Log) {
    removed = jobDataSource_.removeSelectedRows(rows, confirm);
  }
  if (removed) window_->playSound(kRowsRemovedSound);
  return removed;
}

void MyController::didFinishImportingIDs(const ImportResult& result) {
  window_->playSound(kImportEndedSound);
  // The cached rows are from before the import, so they are dropped before the window is told to
  // show the table again.
  idsDataSource_.resetRowCache();
  window_->billingIdsChanged();
  if (result.complete()) return;
  // Skipped lines come first, then one line for each file left out. With 1 skipped line the text
  // begins "1 line was skipped"; without skipped lines it begins with the first file.
  std::string text;
  if (result.skippedLines > 0)
    text = std::to_string(result.skippedLines) +
           (result.skippedLines == 1 ? " line was" : " lines were") +
           " skipped: they hold control characters or are not UTF-8 text.";
  for (const auto& [file, why] : result.filesLeftOut)
    text += (text.empty() ? "" : "\n") +
            ("\u201c" + file.filename().string() + "\u201d was not imported: " + why + ".");
  window_->showAlert("Some billing IDs were not imported", text);
}

// An empty optional means that the selection has no summary, whereas a request holding a null list
// asks for the whole log. With several entries selected the first decides, and with none the root
// of the tree stands in.
std::optional<MyController::SummaryRequest> MyController::summaryRequest() {
  const auto selected = window_->selectedNodes();
  TreeNode* node = selected.empty() ? treeData_.get() : selected.front();
  if (!parentIsNamed(node, kLogsEntry) && nodeName(node) != kLogsEntry) return std::nullopt;
  if (simpleData(*node).isGroup()) return SummaryRequest{nullptr};
  const SmartList* list = smartListFor(node);
  if (!list) return std::nullopt;
  return SummaryRequest{list};
}

// A null `list` summarises all jobs. The page is built from a Summary of its own on the current
// file, so the job table's search stays untouched. An unusable database and a failed summary both
// give an empty result, the latter with a notice in the log.
std::optional<MyController::SummaryPage> MyController::showSummaryFor(const SmartList* list) {
  if (!databaseUsable_) return std::nullopt;
  Summary summary(SummarySettings{env_.clock, env_.zone, env_.log, env_.locations.centralFolder,
                                  currentUserFullName(), currentHostName()});
  summary.setDB(dbPath_);
  SummaryPage page;
  if (list) {
    page.title = "Summary of " + list->name.value_or("");
    summary.setSQLWhere(SQLWhereFromSmartList(*list));
  } else {
    page.title = "Summary of Logs";
    summary.setSQLWhere(FilterClause::allJobs());
  }
  try {
    page.markup = summary.summaryFor(list);
  } catch (const SummaryError& error) {
    env_.log.notice(error.name() + ": " + error.what());
    return std::nullopt;
  }
  return page;
}

ToolbarValidation MyController::validateToolbarItem(ToolbarItem item) const {
  // The general rules decide first, and the tests below can only switch an item off, not on.
  ToolbarValidation validation =
      manager::validateToolbarItem(item, contentView_, tablesEnabled_, tablesEnabled_);
  // A file the console cannot read has nothing to import into, export or summarise.
  const bool readsDatabase =
      item == ToolbarItem::Import || item == ToolbarItem::Export || item == ToolbarItem::Summary;
  if (!databaseUsable_ && readsDatabase) validation.enabled = false;
  // Nothing can be imported into a file that may only be read.
  if (readOnly_ && item == ToolbarItem::Import) validation.enabled = false;
  return validation;
}

// A delimiter other than a comma counts as not CSV, whatever it is.
bool MyController::exportAsCsv() const {
  return exportDelimiterOf(env_.preferences) == ",";
}

// Stores a comma for CSV and a tab otherwise, which exportAsCsv() reads back from the preferences.
void MyController::setSavePanelType(bool csv) {
  env_.preferences.setExportDelimiter(csv ? "," : "\t");
}

}  // namespace qp::manager
