// The console's controller without widgets: it chooses and checks the database, owns the two
// table data sources, the source-list tree and the smart lists, decides what each command does
// for the shown content, and talks to the main window only through ConsoleWindow.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_log.h"
#include "manager/app/logic/criteria_editor.h"
#include "manager/app/logic/database_choice.h"
#include "manager/app/logic/simple_tree_node.h"
#include "manager/app/logic/toolbar_logic.h"
#include "manager/core/billing_id_data_source.h"
#include "manager/core/billing_id_import.h"
#include "manager/core/job_table_data_source.h"
#include "manager/core/manager_preferences.h"
#include "manager/core/smart_list.h"
#include "manager/core/smart_list_translator.h"
#include "manager/core/summary.h"

namespace qp::manager {

struct FileMenuItems {
  std::string newTitle;
  std::string importTitle;
  ConsoleAction newAction = ConsoleAction::None;
  ConsoleAction importAction = ConsoleAction::None;
  bool operator==(const FileMenuItems&) const = default;
};

// The named system sounds: an import of billing IDs has ended, rows have been removed.
inline constexpr std::string_view kImportEndedSound = "Volume Mount";
inline constexpr std::string_view kRowsRemovedSound = "poof item off dock";

// What the controller needs of the main window.
class ConsoleWindow {
 public:
  virtual ~ConsoleWindow() = default;
  virtual void beep() = 0;
  // One of the named sounds above; silent where no sound system runs.
  virtual void playSound(std::string_view name) = 0;
  // An alert of its own, attached to no window; it only informs.
  virtual void showAlert(const std::string& message, const std::string& informative) = 0;
  // A sheet on the main window.
  virtual void showSheet(const std::string& message, const std::string& informative) = 0;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setRepresentedFile(const std::filesystem::path& file) = 0;
  virtual void setContentView(ContentView view) = 0;
  // Disabled tables show their rows but cannot be selected or edited.
  virtual void setTablesEnabled(bool enabled) = 0;
  virtual void setFileMenu(const FileMenuItems& items) = 0;
  // The tree changed: show it again.
  virtual void reloadSourceList() = 0;
  virtual std::vector<TreeNode*> selectedNodes() const = 0;
  virtual void selectNodes(const std::vector<TreeNode*>& nodes) = 0;
  virtual void expandNode(TreeNode* node) = 0;
  virtual void billingIdsChanged() = 0;
  virtual void openCriteriaEditor() = 0;
  virtual void closeCriteriaEditor() = 0;
  virtual void bringToFront() = 0;
};

// Content-view events for the usage-analytics client, which sends nothing anywhere here.
class UsageAnalytics {
 public:
  virtual ~UsageAnalytics() = default;
  virtual void contentView(const std::string& name, const std::string& type,
                           const std::string& identifier) = 0;
};

struct ConsoleEnvironment {
  DatabaseLocations locations;
  ManagerPreferences& preferences;
  // The agent's `serverName`, as the user or the machine set it.
  std::function<std::optional<std::string>()> agentServerName;
  SystemLog& log;
  const Clock& clock;
  const TimeZone& zone;
  UsageAnalytics& analytics;
};

// The job table's columns, in their order, and its sort order when the console starts: the
// newest jobs first.
std::span<const std::string> jobTableColumns();
inline constexpr std::string_view kInitialSortColumn = "job_time_stamp";

class MyController {
 public:
  // Chooses the default database and builds the source-list tree.
  explicit MyController(ConsoleEnvironment environment);

  // The window is loaded: choose and check the database, wire the data sources, load the smart
  // lists into the tree and decide whether the database may be edited.
  void awakeFromNib(ConsoleWindow& window);
  // A file chosen with File > Open DB....
  void openQPDB(const std::filesystem::path& file);
  void checkDBIsSynced();
  // The console's preferences file could not be read and was kept as `keptAs`: the user is told
  // that the console starts with its defaults.
  void preferencesSetAside(const std::filesystem::path& keptAs);
  // The termination steps: the smart lists are stored (as they are at every change).
  void applicationWillTerminate();

  const std::filesystem::path& dbPath() const { return dbPath_; }
  SimpleTreeNode& treeData() { return *treeData_; }
  TreeNode* logsGroup() const { return treeData_->firstChild(); }
  const std::vector<SmartList>& smartLists() const { return smartLists_; }
  SQLITENSComboBoxCellDataSource& idsDataSource() { return idsDataSource_; }
  JobTableDataSource& jobDataSource() { return jobDataSource_; }
  ContentView contentView() const { return contentView_; }
  bool tablesEnabled() const { return tablesEnabled_; }
  // The open database may only be read (see checkDBIsSynced).
  bool readOnly() const { return readOnly_; }
  // False while the console works on a file it cannot read (only possible at start, when even
  // the default database is such a file).
  bool databaseUsable() const { return databaseUsable_; }
  FilterClause SQLWhereFromSmartList(const SmartList& list) const {
    return translator_.SQLWhereFromSmartList(list);
  }
  // The record a smart-list entry shows, by its place in its group.
  SmartList* smartListFor(const TreeNode* node);

  // Source list.
  void outlineViewAction();
  void setDraggedNodes(std::vector<TreeNode*> nodes) { draggedNodes_ = std::move(nodes); }
  const std::vector<TreeNode*>& draggedNodes() const { return draggedNodes_; }
  // Only smart lists move, between rows of "Logs".
  bool validateDrop(const TreeNode* proposedParent, int childIndex, bool fromThisView,
                    bool hasPrivateType) const;
  void acceptDrop(TreeNode* target, int childIndex, bool hasPrivateType);
  // A dragged entry's file: written, not written because its table is empty (the drag stops),
  // or failed.
  enum class EntryWrite { Written, Empty, Failed };
  // Writes the dragged entries into `folder`; the names of the files written. Files that could
  // not be written are left out and named to the user in one alert.
  std::vector<std::string> namesOfPromisedFiles(const std::filesystem::path& folder,
                                                const std::vector<TreeNode*>& nodes);
  // Whether the entry opens the context menu (after it has been selected and shown).
  bool menuForItem(TreeNode* node);
  // An entry renamed in place; a smart list's record takes the name too.
  void setNodeName(TreeNode* node, std::string name);

  // Smart lists.
  void addSmartList();
  void removeSmartList();

  // The criteria editor.
  CriteriaEditor& criteriaEditor() { return editor_; }
  void editFilterCriteria();
  void doneEditFilterCriteria();
  void cancelEditFilterCriteria();

  // Commands.
  ToolbarValidation validateToolbarItem(ToolbarItem item) const;
  enum class SaveTarget { Summary, BillingIDs, Jobs, None };
  SaveTarget saveTarget(bool summaryWindowIsMain) const;
  // New billing ID: the row of the list to open for editing, or nothing (after a beep) when the
  // ID could not be added.
  std::optional<int> addToIDsTable();
  // The selected rows of the shown table are removed; `confirm` asks before jobs go. The sound
  // of removed rows follows.
  bool removeSelectedRows(std::span<const int> rows, const std::function<bool()>& confirm);
  // An import of billing IDs has ended (on the list's thread): the list is read again, the
  // sound of an ended import plays and what was not imported is named in an alert.
  void didFinishImportingIDs(const ImportResult& result);

  // The summary of the selected entry: nothing to show (not a log entry), or the record
  // (nullptr for all jobs).
  struct SummaryRequest {
    const SmartList* list;
  };
  std::optional<SummaryRequest> summaryRequest();
  struct SummaryPage {
    std::string title;
    SummaryMarkup markup;
  };
  // The page for a list (nullptr: all jobs); nothing when it cannot be built (the caller beeps).
  std::optional<SummaryPage> showSummaryFor(const SmartList* list);

  // The export format: the preference, and the save panel's pop-up that changes it at once.
  bool exportAsCsv() const;
  void setSavePanelType(bool csv);

 private:
  void setContentView(ContentView view);
  void writeFailed(const std::string& what, const std::string& reason);
  // After the controller changed the selection itself: the content shows the selected entry.
  void followSelection();
  void saveSmartLists();
  void reportContentView(const char* name, const char* identifier);
  std::vector<std::string> writeEntry(const std::filesystem::path& folder, TreeNode* node,
                                      bool& stop);
  EntryWrite writeJobs(const std::filesystem::path& file, FilterClause clause);
  EntryWrite writeBillingIds(const std::filesystem::path& file);
  EntryWrite writeDragError(const std::filesystem::path& file);
  void removeSmartListAt(std::size_t index);
  TreeNode* singleSelectedNode() const;

  ConsoleEnvironment env_;
  ConsoleWindow* window_ = nullptr;
  SmartListTranslator translator_;
  std::filesystem::path dbPath_;
  std::unique_ptr<SimpleTreeNode> treeData_;
  std::vector<SmartList> smartLists_;
  std::vector<TreeNode*> draggedNodes_;
  SQLITENSComboBoxCellDataSource idsDataSource_;
  JobTableDataSource jobDataSource_;
  ContentView contentView_ = ContentView::Placeholder;
  bool tablesEnabled_ = true;
  bool databaseUsable_ = true;
  bool readOnly_ = false;
  std::string readOnlyReason_;
  CriteriaEditor editor_;
};

// The alert naming dragged files that could not be written into `folder`.
struct AlertText {
  std::string message;
  std::string informative;
};
AlertText unwrittenFilesAlert(const std::vector<std::string>& names,
                              const std::filesystem::path& folder);

// A free name for a dragged entry's file: "Base.ext", else "Base-1.ext", "Base-2.ext", ...
std::filesystem::path promisedFileName(const std::filesystem::path& folder, std::string_view base,
                                       std::string_view extension);

}  // namespace qp::manager
