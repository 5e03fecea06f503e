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
    std::optional<A> action;
  };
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
    auto got = validateToolbarItem(c.item, c.shown, c.writable, c.writable);
    EXPECT_EQ(got.enabled, c.enabled) << toolbarIdentifier(c.item) << " " << int(c.shown);
    EXPECT_EQ(got.action, c.action) << toolbarIdentifier(c.item) << " " << int(c.shown);
  }
  EXPECT_TRUE(
      validateToolbarItem(ToolbarItem::Search, V::BillingIDs, true, true).becomesActiveSearch);
  auto spacer = validateToolbarItem(ToolbarItem::Spacer, V::Log, true, true);
  EXPECT_FALSE(spacer.enabled);
  EXPECT_TRUE(spacer.refitSpacer);
}

TEST(ToolbarItemsTest, IdentifiersAndTables) {
  EXPECT_EQ(toolbarItemSpec("Nothing Identifier"), std::nullopt);
  auto remove = toolbarItemSpec("Delete Item Identifier");
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->label, "Remove");
  EXPECT_EQ(remove->toolTip, "Remove selected item(s)");
  ASSERT_EQ(defaultToolbarItems().size(), 9u);
  EXPECT_EQ(defaultToolbarItems()[3], ToolbarItem::Spacer);
  EXPECT_EQ(defaultToolbarItems()[8], ToolbarItem::Search);
  EXPECT_EQ(allowedToolbarItems().front(), ToolbarItem::Search);
}

std::vector<ToolbarItemMetrics> defaultMetrics(float importLabel, float exportLabel,
                                               float summaryLabel) {
  return {{ToolbarItem::Import, true, importLabel},
          {ToolbarItem::Export, true, exportLabel},
          {ToolbarItem::Summary, true, summaryLabel},
          {ToolbarItem::Spacer, false, 0, 56.0f},
          {ToolbarItem::New, true, 20},
          {ToolbarItem::Separator}};
}

TEST(SpacerFitTest, FillsTheSourceListWidthAfterTheItemsBeforeIt) {
  auto items = defaultMetrics(38, 30, 52);
  items.back() = {ToolbarItem::Delete, true, 40};
  struct Case {
    DisplayMode display;
    SizeMode size;
    float width;
  };
  const Case cases[] = {
      // each item counts the larger of 32 and its label
      {DisplayMode::IconAndLabel, SizeMode::Regular, 250 - 1 - (38 + 32 + 52) - 21 - 30 + 10},
      {DisplayMode::Default, SizeMode::Default, 250 - 1 - (38 + 32 + 52) - 21 - 30 + 10},
      {DisplayMode::IconOnly, SizeMode::Regular, 250 - 1 - 96 - 21 - 21 + 10},
      {DisplayMode::IconOnly, SizeMode::Small, 250 - 1 - 84 - 10 - 21 + 10},
      {DisplayMode::LabelOnly, SizeMode::Regular, 250 - 1 - 96 - 21 - 30 + 10},
  };
  for (const Case& c : cases) {
    SpacerFit fit = fitSpacer(items, 250, 1, c.display, c.size);
    EXPECT_EQ(fit.kind, SpacerFit::Kind::Width);
    EXPECT_FLOAT_EQ(fit.width, c.width) << int(c.display) << " " << int(c.size);
  }
}

TEST(SpacerFitTest, SeparatorAfterTheSpacerTooNarrowAndMissingSpacer) {
  auto items = defaultMetrics(38, 30, 52);  // a separator follows New, not the spacer
  std::swap(items[4], items[5]);            // now it follows the spacer
  EXPECT_FLOAT_EQ(fitSpacer(items, 250, 1, DisplayMode::IconAndLabel, SizeMode::Regular).width,
                  250 - 1 - 122 - 21 - 30);
  EXPECT_EQ(fitSpacer(items, 100, 1, DisplayMode::IconAndLabel, SizeMode::Regular).kind,
            SpacerFit::Kind::Remove);
  std::vector<ToolbarItemMetrics> noSpacer{{ToolbarItem::Import, true, 40}};
  EXPECT_EQ(fitSpacer(noSpacer, 250, 1, DisplayMode::IconAndLabel, SizeMode::Regular).kind,
            SpacerFit::Kind::NoSpacer);
  // A view item before the spacer counts its width.
  std::vector<ToolbarItemMetrics> search{{ToolbarItem::Search, false, 0, 120.0f},
                                         {ToolbarItem::Spacer}};
  EXPECT_FLOAT_EQ(fitSpacer(search, 250, 1, DisplayMode::IconAndLabel, SizeMode::Regular).width,
                  250 - 1 - 120 - 21 - 10 + 10);
}

}  // namespace
}  // namespace qp::manager
