// The arithmetic of the console's two split views, apart from their widgets.
#pragma once

#include <span>
#include <vector>

namespace qp::manager {

// The source list beside the content: the source list keeps its width while the window is
// resized, but stays at least 180 wide, and the content at least 400.
struct SourceSplit {
  int left;
  int right;
};
inline constexpr int kSourceListMinimum = 180;
inline constexpr int kContentMinimum = 400;
SourceSplit sourceSplitLayout(int width, int leftWidth, int dividerThickness);

// The grip at the source list's bottom right: the list follows the mouse, at least 180 wide,
// without an upper limit.
int gripDraggedWidth(int startWidth, int startX, int x);

// Panes stacked from top to bottom: the lower panes keep their heights while the top pane takes
// the rest and keeps at least 90, lower panes shrinking in proportion when it would not.
// `heights` holds every pane's current height, top first; collapsed lower panes stay at 0.
inline constexpr float kListTopMinimum = 90;
inline constexpr float kListBottomMinimum = 60;
std::vector<float> listSplitLayout(float height, std::span<const float> heights,
                                   std::span<const bool> collapsed, float dividerThickness);

}  // namespace qp::manager
