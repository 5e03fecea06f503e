#include "manager/app/logic/split_layout.h"

#include <gtest/gtest.h>

namespace qp::manager {
namespace {

TEST(ListSplitLayoutTest, LowerPaneKeepsItsHeightUntilTheTopPaneReachesItsMinimum) {
  struct Case {
    float height;
    bool collapsed;
    std::vector<float> expected;  // top, lower
  };
  const Case cases[] = {
      {400, false, {242, 150}},
      {200, false, {90, 102}},
      {90, false, {82, 0}},   // nothing is left for the lower pane
      {400, true, {392, 0}},  // collapsed: the divider stays at the bottom edge
  };
  for (const Case& c : cases) {
    const float heights[] = {100, 150};
    const bool collapsed[] = {false, c.collapsed};
    EXPECT_EQ(listSplitLayout(c.height, heights, collapsed, 8), c.expected) << c.height;
  }
}

TEST(ListSplitLayoutTest, SeveralLowerPanesShrinkInProportion) {
  const float heights[] = {50, 100, 100};
  const bool collapsed[] = {false, false, false};
  // Room for the lower panes: 300 - 90 - 16 = 194, so each gets 97.
  EXPECT_EQ(listSplitLayout(300, heights, collapsed, 8), (std::vector<float>{90, 97, 97}));
}

TEST(SourceSplitLayoutTest, SourceListKeepsItsWidthWithinTheMinimums) {
  struct Case {
    int width, left;
    SourceSplit expected;
  };
  const Case cases[] = {
      {1000, 250, {250, 749}},
      {1000, 100, {180, 819}},  // source list too narrow
      {600, 300, {199, 400}},   // content too narrow
  };
  for (const Case& c : cases) {
    SourceSplit got = sourceSplitLayout(c.width, c.left, 1);
    EXPECT_EQ(got.left, c.expected.left) << c.width << " " << c.left;
    EXPECT_EQ(got.right, c.expected.right) << c.width << " " << c.left;
  }
}

TEST(SourceSplitLayoutTest, GripFollowsTheMouseWithALowerLimitOnly) {
  EXPECT_EQ(gripDraggedWidth(250, 240, 300), 310);
  EXPECT_EQ(gripDraggedWidth(250, 240, 100), 180);
  EXPECT_EQ(gripDraggedWidth(250, 240, 2000), 2010);
}

}  // namespace
}  // namespace qp::manager
