/*
 * Checks that the source list's width and the toolbar survive from one preferences store to the
 * next, and that stored values of the wrong kind or range fall back to absent or to the default.
 * Each test writes through one store and reads through a second.
 */
#include "manager/app/logic/window_layout.h"

#include <gtest/gtest.h>

#include "testing/scoped_config_home.h"
#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

// The console's preferences file in a temporary XDG_CONFIG_HOME.
class WindowLayoutTest : public ::testing::Test {
 protected:
  // Two stores made here share one file but no memory, so the second sees only what the first has
  // saved.
  PreferencesStore store() {
    return PreferencesStore(std::string(kManagerDomain), Paths(folder_ / "root"));
  }

  // Must stay declared before configHome_, whose initializer uses it.
  qp::testing::TempFolder folder_;
  qp::testing::ScopedConfigHome configHome_{folder_ / "config"};
};

TEST_F(WindowLayoutTest, SourceWidthIsKeptAndDamagedValuesReadAsAbsent) {
  auto first = store();
  WindowLayoutStore(first).setSourceWidth(448);
  auto next = store();
  EXPECT_EQ(WindowLayoutStore(next).sourceWidth(), 448);

  // In turn: a string, zero, a negative, a number too large for a 32-bit int, and a floating-point
  // value, refused although it is whole.
  const PreferenceValue damaged[] = {"448", 0, -20, std::int64_t{1} << 40, 448.0};
  for (const PreferenceValue& value : damaged) {
    next.set("SourceSplitter", value);
    EXPECT_EQ(WindowLayoutStore(next).sourceWidth(), std::nullopt) << int(value.type());
  }
}

TEST_F(WindowLayoutTest, ToolbarIsKeptAndAnUnreadableOneIsTheDefault) {
  auto first = store();
  EXPECT_EQ(WindowLayoutStore(first).toolbar(), ToolbarConfiguration());
  ToolbarConfiguration arranged;
  arranged.removeAt(0);
  arranged.displayMode = DisplayMode::LabelOnly;
  WindowLayoutStore(first).setToolbar(arranged);
  auto next = store();
  EXPECT_EQ(WindowLayoutStore(next).toolbar(), arranged);
  next.set("toolbarConfiguration", PreferenceValue::Array{"Import Item Identifier"});
  EXPECT_EQ(WindowLayoutStore(next).toolbar(), ToolbarConfiguration());
}

}  // namespace
}  // namespace qp::manager
