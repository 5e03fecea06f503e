/*
 * Holds the fixed tables that describe the toolbar items and decides which item works for the
 * content on display. Lookups scan one table in either direction, from identifier to spec or from
 * item to identifier, while the default and allowed sets are separate lists handed out as views.
 * Validation depends on its arguments alone, so it has to be asked again when the content or a
 * table's enabled state changes.
 */
#include "manager/app/logic/toolbar_logic.h"

#include <array>

namespace qp::manager {
namespace {

// Saved configurations hold these identifiers: after changing one, a saved list that contains the
// old text is rejected as a whole and the default items take its place.
constexpr std::array<ToolbarItemSpec, 11> kItems = {{
    {ToolbarItem::Import, "Import Item Identifier", "Import", "Import", "Import from text file",
     "import"},
    {ToolbarItem::Export, "Export Item Identifier", "Export", "Export", "Export To File", "export"},
    {ToolbarItem::Summary, "Summary View Item Identifier", "Summary", "Summary", "Summarise data",
     "summary"},
    {ToolbarItem::Spacer, "Outline View Item Identifier", "", "Split Flexible Space", "",
     "split_flexible_space"},
    {ToolbarItem::New, "New Item Identifier", "New", "New", "Add new item", "add"},
    {ToolbarItem::Delete, "Delete Item Identifier", "Remove", "Remove", "Remove selected item(s)",
     "remove"},
    {ToolbarItem::Search, "Search Document Item Identifier", "Search", "Search", "Search The Table",
     ""},
    {ToolbarItem::FlexibleSpace, "NSToolbarFlexibleSpaceItem", "", "Flexible Space", "", ""},
    {ToolbarItem::Space, "NSToolbarSpaceItem", "", "Space", "", ""},
    {ToolbarItem::Separator, "NSToolbarSeparatorItem", "", "Separator", "", ""},
    {ToolbarItem::Customize, "NSToolbarCustomizeToolbarItem", "Customize", "Customize",
     "Customize the toolbar", "customize"},
}};

// A configuration copies this list without the admission test, so an item that may not repeat must
// stand here at most once.
constexpr std::array<ToolbarItem, 9> kDefaultItems = {
    ToolbarItem::Import,        ToolbarItem::Export, ToolbarItem::Summary,
    ToolbarItem::Spacer,        ToolbarItem::New,    ToolbarItem::Delete,
    ToolbarItem::FlexibleSpace, ToolbarItem::Space,  ToolbarItem::Search};

// An item left out here cannot be inserted, and a saved list containing it is rejected, even if
// the table above describes it.
constexpr std::array<ToolbarItem, 11> kAllowedItems = {
    ToolbarItem::Search, ToolbarItem::Export, ToolbarItem::Delete,    ToolbarItem::Summary,
    ToolbarItem::Spacer, ToolbarItem::Import, ToolbarItem::Customize, ToolbarItem::FlexibleSpace,
    ToolbarItem::New,    ToolbarItem::Space,  ToolbarItem::Separator};

}  // namespace

std::optional<ToolbarItemSpec> toolbarItemSpec(std::string_view identifier) {
  for (const auto& spec : kItems)
    if (spec.identifier == identifier) return spec;
  return std::nullopt;
}

std::span<const ToolbarItem> defaultToolbarItems() {
  // The array has static storage, so the returned span stays valid.
  return kDefaultItems;
}

std::span<const ToolbarItem> allowedToolbarItems() {
  return kAllowedItems;
}

std::string_view toolbarIdentifier(ToolbarItem item) {
  for (const auto& spec : kItems)
    if (spec.item == item) return spec.identifier;
  return {};
}

ToolbarValidation validateToolbarItem(ToolbarItem item, ContentView shown, bool idsTableEnabled,
                                      bool jobTableEnabled) {
  const bool ids = shown == ContentView::BillingIDs;
  const bool log = shown == ContentView::Log;
  using A = ConsoleAction;
  switch (item) {
    case ToolbarItem::Export:
      if (ids) return {true, A::SaveIDsWithDialogue};
      if (log) return {true, A::SaveJobsWithDialogue};
      return {};
    case ToolbarItem::Summary:
      if (log) return {true, A::ShowSummary};
      return {};
    case ToolbarItem::Search:
      // Search gets no action; the third field marks it as the active search instead.
      if (ids) return {true, std::nullopt, true};
      return {};
    case ToolbarItem::Import:
      if (ids) return {true, A::OpenIDsWithDialogue};
      return {};
    case ToolbarItem::Delete:
      // The action is set even while the table is disabled; only the enabled flag follows the
      // table.
      if (ids) return {idsTableEnabled, A::RemoveSelectedRows};
      if (log) return {jobTableEnabled, A::RemoveSelectedRows};
      return {};
    case ToolbarItem::New:
      if (ids) return {idsTableEnabled, A::AddToIDsTable};
      return {};
    default:
      // The spacer, both spaces, the separator and Customize end here, disabled and without an
      // action.
      return {};
  }
}

}  // namespace qp::manager
