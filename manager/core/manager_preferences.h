// The console's own preferences (domain com.k7foundry.folioware.quirePadManager): the database
// it works on, its smart lists and the export format.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/preferences/preferences_store.h"
#include "manager/core/smart_list.h"

namespace qp::manager {

class ManagerPreferences {
 public:
  virtual ~ManagerPreferences() = default;
  virtual std::optional<std::string> dbPath() const = 0;
  virtual bool setDbPath(const std::string& path) = 0;
  virtual std::optional<std::vector<SmartList>> smartListSet() const = 0;
  virtual bool setSmartListSet(const std::vector<SmartList>& lists) = 0;
  virtual std::optional<std::string> exportDelimiter() const = 0;
  virtual bool setExportDelimiter(const std::string& delimiter) = 0;
};

// The preferences in their property-list file.
class StoredManagerPreferences final : public ManagerPreferences {
 public:
  explicit StoredManagerPreferences(PreferencesStore& store) : store_(store) {}
  std::optional<std::string> dbPath() const override;
  bool setDbPath(const std::string& path) override;
  std::optional<std::vector<SmartList>> smartListSet() const override;
  bool setSmartListSet(const std::vector<SmartList>& lists) override;
  std::optional<std::string> exportDelimiter() const override;
  bool setExportDelimiter(const std::string& delimiter) override;

 private:
  PreferencesStore& store_;
};

// The stored smart lists, even none; without any stored, the three default lists, which are
// stored at once.
std::vector<SmartList> loadSmartLists(ManagerPreferences& preferences);

// "," for CSV unless a tab is chosen: absent means ",", any other stored text means a tab.
std::string exportDelimiterOf(const ManagerPreferences& preferences);

// A smart list as a property-list dictionary and back. Keys of the wrong type read as absent.
PreferenceValue smartListToValue(const SmartList& list);
std::optional<SmartList> smartListFromValue(const PreferenceValue& value);

}  // namespace qp::manager
