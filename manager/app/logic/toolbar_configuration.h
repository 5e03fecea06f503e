// The user's arrangement of the main window's toolbar: which of the allowed items stand in it and
// in what order, and its display and size modes. The customisation palette edits it, the window
// keeps it in the console's preferences between sessions.
#pragma once

#include <cstddef>
#include <vector>

#include "common/preferences/preference_value.h"
#include "manager/app/logic/toolbar_logic.h"

namespace qp::manager {

// Spaces and separators may stand any number of times, every other item at most once.
bool isRepeatableToolbarItem(ToolbarItem item);

class ToolbarConfiguration {
 public:
  // The default set in the platform's default modes.
  ToolbarConfiguration();

  const std::vector<ToolbarItem>& items() const { return items_; }
  // Whether `item` may be added: allowed, and not in the toolbar yet unless it repeats.
  bool canAdd(ToolbarItem item) const;
  // Puts `item` at `index` (at the end when past it); false, and nothing changes, when it may
  // not be added.
  bool insert(ToolbarItem item, std::size_t index);
  // Indexes out of range change nothing.
  void removeAt(std::size_t index);
  void move(std::size_t from, std::size_t to);
  // The default set of items; the modes stay as they are.
  void restoreDefaultItems();

  DisplayMode displayMode = DisplayMode::Default;
  SizeMode sizeMode = SizeMode::Default;

  // As stored: a dictionary of the item identifiers in order and the two modes.
  PreferenceValue toValue() const;
  // What `toValue` wrote. A damaged part (an unknown or repeated item, a mode of another name,
  // a value of another type) is replaced by its default.
  static ToolbarConfiguration fromValue(const PreferenceValue& value);

  friend bool operator==(const ToolbarConfiguration&, const ToolbarConfiguration&) = default;

 private:
  std::vector<ToolbarItem> items_;
};

}  // namespace qp::manager
