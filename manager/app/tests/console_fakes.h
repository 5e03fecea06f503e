// Fakes of the console controller's surroundings: the window, the preferences, the analytics.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "manager/app/logic/my_controller.h"

namespace qp::manager::testing {

// Records what the controller asks of its window, for tests to read from the public fields.
// Setters keep just the last value, while the counters and lists grow for the object's whole life,
// so a later check in the same test sees earlier calls too.
class FakeWindow final : public ConsoleWindow {
 public:
  void beep() override { ++beeps; }
  void playSound(std::string_view name) override { sounds.emplace_back(name); }
  // Both lists grow together, so alerts[i] and alertTexts[i] come from the same call.
  void showAlert(const std::string& message, const std::string& informative) override {
    alerts.push_back(message);
    alertTexts.push_back(informative);
  }
  // Unlike alerts, sheets keep only the latest informative text: after two calls, sheetText
  // belongs to sheets.back().
  void showSheet(const std::string& message, const std::string& informative) override {
    sheets.push_back(message);
    sheetText = informative;
  }
  void setTitle(const std::string& t) override { title = t; }
  void setRepresentedFile(const std::filesystem::path& file) override { represented = file; }
  void setContentView(ContentView view) override { content = view; }
  void setTablesEnabled(bool enabled) override { tablesEnabled = enabled; }
  void setFileMenu(const FileMenuItems& items) override { menu = items; }
  void reloadSourceList() override { ++reloads; }
  // Returns what selectNodes last received or what a test put into selection directly. The
  // pointers are borrowed, so the nodes must outlive their use here.
  std::vector<TreeNode*> selectedNodes() const override { return selection; }
  void selectNodes(const std::vector<TreeNode*>& nodes) override { selection = nodes; }
  void expandNode(TreeNode*) override {}
  void billingIdsChanged() override { ++idsChanges; }
  void openCriteriaEditor() override { editorOpen = true; }
  void closeCriteriaEditor() override { editorOpen = false; }
  void bringToFront() override {}

  int beeps = 0;
  std::vector<std::string> sounds;
  std::vector<std::string> alerts, alertTexts, sheets;
  std::string sheetText, title;
  std::filesystem::path represented;
  ContentView content = ContentView::Placeholder;
  // Starts true, so finding false proves a call to setTablesEnabled, while true may be just the
  // untouched default.
  bool tablesEnabled = true;
  FileMenuItems menu;
  int reloads = 0;
  int idsChanges = 0;
  std::vector<TreeNode*> selection;
  bool editorOpen = false;
};

// Each setter reports success, so a failed write cannot be played through this fake. An empty
// optional means the value was never stored, as on a first start.
class MemoryPreferences final : public ManagerPreferences {
 public:
  std::optional<std::string> dbPath() const override { return dbPath_; }
  bool setDbPath(const std::string& path) override {
    dbPath_ = path;
    return true;
  }
  std::optional<std::vector<SmartList>> smartListSet() const override { return lists_; }
  bool setSmartListSet(const std::vector<SmartList>& lists) override {
    lists_ = lists;
    return true;
  }
  std::optional<std::string> exportDelimiter() const override { return delimiter_; }
  bool setExportDelimiter(const std::string& delimiter) override {
    delimiter_ = delimiter;
    return true;
  }

  std::optional<std::string> dbPath_;
  std::optional<std::vector<SmartList>> lists_;
  std::optional<std::string> delimiter_;
};

class RecordingAnalytics final : public UsageAnalytics {
 public:
  // Keeps the names in call order and drops the other two arguments.
  void contentView(const std::string& name, const std::string&, const std::string&) override {
    events.push_back(name);
  }
  std::vector<std::string> events;
};

}  // namespace qp::manager::testing
