#include "common/qt/window_title_width.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

namespace qp {
namespace {

// Room for the window manager's buttons and margins beside the title.
constexpr int kTitleBarRoom = 160;

}  // namespace

int windowTitleWidth(const QString& title) {
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  return QFontMetrics(titleFont).horizontalAdvance(title) + kTitleBarRoom;
}

void fitWindowTitle(QWidget& window) {
  window.setMinimumWidth(std::max(window.minimumWidth(), windowTitleWidth(window.windowTitle())));
}

}  // namespace qp
