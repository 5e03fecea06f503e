/*
 * Works out pane sizes from widths and heights alone, keeping nothing between calls. The two
 * source-list functions apply fixed minimums; the stack function scales the lower panes and leaves
 * the rest to the top one.
 */
#include "manager/app/logic/split_layout.h"

#include <algorithm>
#include <cmath>

namespace qp::manager {

SourceSplit sourceSplitLayout(int width, int leftWidth, int dividerThickness) {
  const int right = width - leftWidth - dividerThickness;
  // Width and divider cancel out, so this asks whether leftWidth is below 180: 1000, 100 and 1
  // give 899 > 819, hence 180 and 819.
  if (right > width - (dividerThickness + kSourceListMinimum))
    return {kSourceListMinimum, width - kSourceListMinimum - dividerThickness};
  if (right < kContentMinimum) return {width - kContentMinimum - dividerThickness, kContentMinimum};
  return {leftWidth, right};
}

int gripDraggedWidth(int startWidth, int startX, int x) {
  return std::max(kSourceListMinimum, startWidth + (x - startX));
}

std::vector<float> listSplitLayout(float height, std::span<const float> heights,
                                   std::span<const bool> collapsed, float dividerThickness) {
  const std::size_t n = heights.size();
  std::vector<float> result(n, 0.0f);
  if (n == 0) return result;
  auto isCollapsed = [&](std::size_t i) { return i < collapsed.size() && collapsed[i]; };
  float lower = 0;
  for (std::size_t i = 1; i < n; ++i)
    if (!isCollapsed(i)) lower += heights[i];
  const float available = height - kListTopMinimum - static_cast<float>(n - 1) * dividerThickness;
  // Height 392 with dividers of 1 and two lower panes of 300 leaves 300 for 600, so the factor is
  // 0.5.
  float factor = lower > available ? available / lower : 1.0f;
  // Keeps heights from going negative, and replaces the quotient when lower is zero.
  if (available < 0) factor = 0;
  float y = height;
  for (std::size_t i = n - 1; i >= 1; --i) {
    if (!isCollapsed(i)) {
      // Rounding down leaves the fractions to the top pane.
      const float h = std::floor(heights[i] * factor);
      y -= h;
      result[i] = h;
    }
    y -= dividerThickness;
  }
  result[0] = y;
  return result;
}

}  // namespace qp::manager
