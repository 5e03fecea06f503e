#include "common/qt/readable_message_box.h"

#include <QGridLayout>
#include <QMessageBox>
#include <algorithm>

#include "common/qt/window_title_width.h"

namespace qp {
namespace {

constexpr int kLineCharacters = 72;

}  // namespace

void makeReadable(QMessageBox& box) {
  const int width = std::max(box.fontMetrics().averageCharWidth() * kLineCharacters,
                             windowTitleWidth(box.windowTitle()));
  // The box sets its own fixed size from its layout's minimum width: a strut across the whole
  // layout raises that minimum.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace qp
