/*
 * Reads and writes the two window settings through a preferences store it only borrows. Values are
 * checked when read, not when written.
 */
#include "manager/app/logic/window_layout.h"

#include <limits>

namespace qp::manager {
namespace {

// The split view's autosave name: stored preferences hold the width under it.
constexpr std::string_view kSourceWidth = "SourceSplitter";
constexpr std::string_view kToolbar = "toolbarConfiguration";

}  // namespace

std::optional<int> WindowLayoutStore::sourceWidth() const {
  const auto width = store_.integer(kSourceWidth);
  // The range test must come before the cast: 448 passes, while 0, -5 or 3000000000 read as no
  // width instead of being narrowed into a wrong int.
  if (!width || *width <= 0 || *width > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*width);
}

void WindowLayoutStore::setSourceWidth(int width) {
  store_.set(kSourceWidth, width);
}

ToolbarConfiguration WindowLayoutStore::toolbar() const {
  const auto stored = store_.value(kToolbar);
  return stored ? ToolbarConfiguration::fromValue(*stored) : ToolbarConfiguration();
}

void WindowLayoutStore::setToolbar(const ToolbarConfiguration& configuration) {
  store_.set(kToolbar, configuration.toValue());
}

}  // namespace qp::manager
