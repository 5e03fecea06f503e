/*
 * Edits a toolbar configuration by index, then stores it as a preference value and reads it back.
 * The first test is one running sequence, in which each step depends on the item positions left by
 * the steps before. The other two cover the stored form: intact values must return unchanged,
 * while damaged ones fall back to defaults part by part.
 */
#include "manager/app/logic/toolbar_configuration.h"

#include <gtest/gtest.h>

namespace qp::manager {
namespace {

using Items = std::vector<ToolbarItem>;
using T = ToolbarItem;

Items defaults() {
  const auto items = defaultToolbarItems();
  return {items.begin(), items.end()};
}

TEST(ToolbarConfigurationTest, ItemsAreAddedOnceRemovedAndMoved) {
  ToolbarConfiguration configuration;
  EXPECT_EQ(configuration.items(), defaults());
  // In the toolbar already: only spaces and separators may come again.
  EXPECT_FALSE(configuration.canAdd(T::Spacer));
  // Import is in the default toolbar already, so a second one is refused and the list stays as it
  // was.
  EXPECT_FALSE(configuration.insert(T::Import, 0));
  EXPECT_TRUE(configuration.insert(T::Space, 0));
  EXPECT_TRUE(configuration.insert(T::Space, 0));
  EXPECT_TRUE(configuration.insert(T::Customize, 99));  // past the end: at the end
  EXPECT_FALSE(configuration.insert(T::Customize, 0));
  // The three are two spaces and one Customize; the refused inserts add nothing.
  EXPECT_EQ(configuration.items().size(), defaults().size() + 3);
  EXPECT_EQ(configuration.items().back(), T::Customize);

  // Removing the first space moves the second to index 0, so the same index is removed twice.
  // Customize then goes from the end.
  configuration.removeAt(0);
  configuration.removeAt(0);
  configuration.removeAt(configuration.items().size() - 1);
  EXPECT_EQ(configuration.items(), defaults());
  configuration.removeAt(3);  // the spacer
  EXPECT_TRUE(configuration.canAdd(T::Spacer));
  // An index past the end removes nothing.
  configuration.removeAt(99);
  EXPECT_EQ(configuration.items(), (Items{T::Import, T::Export, T::Summary, T::New, T::Delete,
                                          T::FlexibleSpace, T::Space, T::Search}));

  configuration.move(7, 0);  // search first
  // The target is the index after the item has been taken out: without Import, Export is at 1, so
  // Import lands behind it at 2.
  configuration.move(1, 2);  // Import after Export
  // Unlike insert, move ignores a target past the end: Search stays first.
  configuration.move(0, 99);
  EXPECT_EQ(configuration.items(), (Items{T::Search, T::Export, T::Import, T::Summary, T::New,
                                          T::Delete, T::FlexibleSpace, T::Space}));

  configuration.displayMode = DisplayMode::LabelOnly;
  configuration.sizeMode = SizeMode::Small;
  // Only the item list is reset; the display and size modes keep the values just set.
  configuration.restoreDefaultItems();
  EXPECT_EQ(configuration.items(), defaults());
  EXPECT_EQ(configuration.displayMode, DisplayMode::LabelOnly);
  EXPECT_EQ(configuration.sizeMode, SizeMode::Small);
}

TEST(ToolbarConfigurationTest, StoredValueReadsBackAsWritten) {
  ToolbarConfiguration rearranged;
  // Search moves to the front, which shifts the spacer from 3 to 4, where the next line removes
  // it. Customize is put in front last, so it is the first item in the stored list below.
  rearranged.move(8, 0);
  rearranged.removeAt(4);
  rearranged.insert(T::Separator, 2);
  rearranged.insert(T::Separator, 2);
  rearranged.insert(T::Customize, 0);
  rearranged.displayMode = DisplayMode::IconOnly;
  rearranged.sizeMode = SizeMode::Small;
  // An empty list is a valid choice and must read back as an empty toolbar, not as missing items
  // that bring back the defaults.
  ToolbarConfiguration empty;
  while (!empty.items().empty()) empty.removeAt(0);
  empty.displayMode = DisplayMode::LabelOnly;
  empty.sizeMode = SizeMode::Regular;
  for (const ToolbarConfiguration& configuration : {ToolbarConfiguration(), rearranged, empty})
    EXPECT_EQ(ToolbarConfiguration::fromValue(configuration.toValue()), configuration);

  // The round trip would still pass if writing and reading changed their words together, so the
  // stored keys and texts are checked as well.
  const PreferenceValue value = rearranged.toValue();
  const auto* stored = value.asDictionary();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->at("items").asArray()->front(),
            PreferenceValue("NSToolbarCustomizeToolbarItem"));
  EXPECT_EQ(stored->at("displayMode"), PreferenceValue("iconOnly"));
  EXPECT_EQ(stored->at("sizeMode"), PreferenceValue("small"));
}

TEST(ToolbarConfigurationTest, DamagedPartsFallBackToTheirDefaults) {
  using D = PreferenceValue::Dictionary;
  using A = PreferenceValue::Array;
  // The space comes twice on purpose: repeats are damage only for items that may appear once.
  const A good = {"Search Document Item Identifier", "NSToolbarSpaceItem", "NSToolbarSpaceItem"};
  const Items goodItems = {T::Search, T::Space, T::Space};
  struct Case {
    const char* what;
    PreferenceValue stored;
    Items items;
    DisplayMode display;
    SizeMode size;
  };
  // The item list is taken whole or not at all: one unknown, repeated or non-text entry discards
  // it, even if the others are good. Each mode is judged separately, so a broken list still leaves
  // "small" in force, and unknown modes leave a good list in place.
  const Case cases[] = {
      {"not a dictionary", "items", defaults(), DisplayMode::Default, SizeMode::Default},
      {"empty dictionary", D{}, defaults(), DisplayMode::Default, SizeMode::Default},
      {"intact", D{{"items", good}, {"displayMode", "labelOnly"}, {"sizeMode", "small"}}, goodItems,
       DisplayMode::LabelOnly, SizeMode::Small},
      {"items not a list", D{{"items", "Import Item Identifier"}, {"sizeMode", "small"}},
       defaults(), DisplayMode::Default, SizeMode::Small},
      {"unknown item", D{{"items", A{"Import Item Identifier", "Print Item Identifier"}}},
       defaults(), DisplayMode::Default, SizeMode::Default},
      {"item not a text", D{{"items", A{"Import Item Identifier", 7}}}, defaults(),
       DisplayMode::Default, SizeMode::Default},
      {"item twice", D{{"items", A{"Import Item Identifier", "Import Item Identifier"}}},
       defaults(), DisplayMode::Default, SizeMode::Default},
      {"unknown modes", D{{"items", good}, {"displayMode", "huge"}, {"sizeMode", 2}}, goodItems,
       DisplayMode::Default, SizeMode::Default},
  };
  for (const Case& c : cases) {
    const auto read = ToolbarConfiguration::fromValue(c.stored);
    EXPECT_EQ(read.items(), c.items) << c.what;
    EXPECT_EQ(read.displayMode, c.display) << c.what;
    EXPECT_EQ(read.sizeMode, c.size) << c.what;
  }
}

}  // namespace
}  // namespace qp::manager
