// What the console's main window keeps between sessions in the console's own preferences: the
// source list's width as the user last chose it, and the toolbar as the user arranged it.
#pragma once

#include <optional>

#include "common/preferences/preferences_store.h"
#include "manager/app/logic/toolbar_configuration.h"

namespace qp::manager {

class WindowLayoutStore {
 public:
  explicit WindowLayoutStore(PreferencesStore& store) : store_(store) {}

  // Nothing when absent or not a usable width (not a positive integer).
  std::optional<int> sourceWidth() const;
  void setSourceWidth(int width);

  // The default toolbar when none is stored; damaged parts read as their defaults.
  ToolbarConfiguration toolbar() const;
  void setToolbar(const ToolbarConfiguration& configuration);

 private:
  PreferencesStore& store_;
};

}  // namespace qp::manager
