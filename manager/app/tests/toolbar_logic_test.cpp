/*
 * Checks which toolbar items are enabled, and which action each stands for, given the content
 * shown and whether it can be changed. Validation works from these inputs alone, so the rules fit
 * in one table of cases. The fixed item tables are checked too: lookup by identifier, labels, and
 * the order of the default and allowed items.
 */
#include "manager/app/logic/toolbar_logic.h"

#include <gtest/gtest.h>

namespace qp::manager {
namespace {

using A = ConsoleAction;
using V = ContentView;

TEST(ToolbarValidationTest, ItemsFollowTheShownContentAndTheReadOnlyState) {
  struct Case {
    ToolbarItem item;
    V shown;
    bool writable;
    bool enabled;
    // The action is independent of the enabled state: Delete on a read-only log is disabled but
    // still names RemoveSelectedRows, while Search on the billing IDs is enabled without an
    // action.
    std::optional<A> action;
  };
  // With the placeholder shown, these items are disabled and have no action. On read-only billing
  // IDs, New and Delete are disabled while Import stays enabled.
  const Case cases[] = {
      {ToolbarItem::Export, V::Placeholder, true, false, std::nullopt},
      {ToolbarItem::Summary, V::Placeholder, true, false, std::nullopt},
      {ToolbarItem::Import, V::Placeholder, true, false, std::nullopt},
      {ToolbarItem::New, V::Placeholder, true, false, std::nullopt},
      {ToolbarItem::Delete, V::Placeholder, true, false, std::nullopt},
      {ToolbarItem::Search, V::Placeholder, true, false, std::nullopt},
      {ToolbarItem::Export, V::Log, true, true, A::SaveJobsWithDialogue},
      {ToolbarItem::Summary, V::Log, true, true, A::ShowSummary},
      {ToolbarItem::Delete, V::Log, true, true, A::RemoveSelectedRows},
      {ToolbarItem::Delete, V::Log, false, false, A::RemoveSelectedRows},
      {ToolbarItem::Import, V::Log, true, false, std::nullopt},
      {ToolbarItem::New, V::Log, true, false, std::nullopt},
      {ToolbarItem::Search, V::Log, true, false, std::nullopt},
      {ToolbarItem::Export, V::BillingIDs, true, true, A::SaveIDsWithDialogue},
      {ToolbarItem::Import, V::BillingIDs, false, true, A::OpenIDsWithDialogue},
      {ToolbarItem::New, V::BillingIDs, true, true, A::AddToIDsTable},
      {ToolbarItem::New, V::BillingIDs, false, false, A::AddToIDsTable},
      {ToolbarItem::Delete, V::BillingIDs, false, false, A::RemoveSelectedRows},
      {ToolbarItem::Search, V::BillingIDs, false, true, std::nullopt},
      {ToolbarItem::Summary, V::BillingIDs, true, false, std::nullopt},
      {ToolbarItem::Separator, V::Log, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both flags get the row's one writable value, so the rows describe states in which the two
    // agree.
    auto got = validateToolbarItem(c.item, c.shown, c.writable, c.writable);
    EXPECT_EQ(got.enabled, c.enabled) << toolbarIdentifier(c.item) << " " << int(c.shown);
    EXPECT_EQ(got.action, c.action) << toolbarIdentifier(c.item) << " " << int(c.shown);
  }
  // Search has no action to send; this flag is what marks it in the result.
  EXPECT_TRUE(
      validateToolbarItem(ToolbarItem::Search, V::BillingIDs, true, true).becomesActiveSearch);
  EXPECT_FALSE(validateToolbarItem(ToolbarItem::Spacer, V::Log, true, true).enabled);
}

TEST(ToolbarItemsTest, IdentifiersAndTables) {
  // An unknown identifier gives no item rather than a default one.
  EXPECT_EQ(toolbarItemSpec("Nothing Identifier"), std::nullopt);
  auto remove = toolbarItemSpec("Delete Item Identifier");
  ASSERT_TRUE(remove);
  // The label differs from the word in the identifier, so neither can be derived from the other.
  EXPECT_EQ(remove->label, "Remove");
  EXPECT_EQ(remove->toolTip, "Remove selected item(s)");
  // The size is asserted first because the next lines index up to 8. The toolbar configuration
  // tests also rely on the spacer being at 3 and Search at 8.
  ASSERT_EQ(defaultToolbarItems().size(), 9u);
  EXPECT_EQ(defaultToolbarItems()[3], ToolbarItem::Spacer);
  EXPECT_EQ(defaultToolbarItems()[8], ToolbarItem::Search);
  // The allowed items have an order of their own: Search leads here but comes last in the default
  // toolbar.
  EXPECT_EQ(allowedToolbarItems().front(), ToolbarItem::Search);
}

}  // namespace
}  // namespace qp::manager
