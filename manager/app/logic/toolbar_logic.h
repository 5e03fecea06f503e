// The main window's toolbar without widgets: its items, which of them work for the content that
// is shown, and its display and size modes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qp::manager {

enum class ContentView { Placeholder, BillingIDs, Log };

enum class ToolbarItem {
  Import,
  Export,
  Summary,
  Spacer,  // the source-list spacer
  New,
  Delete,
  Search,
  FlexibleSpace,
  Space,
  Separator,
  Customize,
};

// What a command does when it runs; None: it has no action at the moment.
enum class ConsoleAction {
  None,
  GenericNil,
  SaveIDsWithDialogue,
  SaveJobsWithDialogue,
  ShowSummary,
  OpenIDsWithDialogue,
  RemoveSelectedRows,
  AddToIDsTable,
};

struct ToolbarItemSpec {
  ToolbarItem item;
  std::string_view identifier;
  std::string_view label;
  std::string_view paletteLabel;
  std::string_view toolTip;
  std::string_view image;  // resource name; "" for none
};

// The items the toolbar can make; nothing for an unknown identifier.
std::optional<ToolbarItemSpec> toolbarItemSpec(std::string_view identifier);
std::span<const ToolbarItem> defaultToolbarItems();
std::span<const ToolbarItem> allowedToolbarItems();
std::string_view toolbarIdentifier(ToolbarItem item);

struct ToolbarValidation {
  bool enabled = false;
  std::optional<ConsoleAction> action;  // set: the item now runs this action
  bool becomesActiveSearch = false;
};

// Whether `item` works for the shown content: in read-only mode New and Remove are off while
// Import, Export, Summary and Search stay on.
ToolbarValidation validateToolbarItem(ToolbarItem item, ContentView shown, bool idsTableEnabled,
                                      bool jobTableEnabled);

enum class DisplayMode { Default, IconAndLabel, IconOnly, LabelOnly };
enum class SizeMode { Default, Regular, Small };

}  // namespace qp::manager
