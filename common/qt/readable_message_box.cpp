#include "common/qt/readable_message_box.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <algorithm>

namespace qp {
namespace {

constexpr int kLineCharacters = 72;
// Room for the window manager's buttons and margins beside the title.
constexpr int kTitleBarRoom = 160;

}  // namespace

void makeReadable(QMessageBox& box) {
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  const int width =
      std::max(box.fontMetrics().averageCharWidth() * kLineCharacters,
               QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarRoom);
  // The box sets its own fixed size from its layout's minimum width: a strut across the whole
  // layout raises that minimum.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace qp
