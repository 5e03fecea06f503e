/*
 * Drives a HudFade with a one-shot timer: windowOpen starts the sequence, and each timeout steps
 * it, copies its alpha to the window opacity and either rearms the timer or closes the window.
 * Painting is independent of the fade and draws the body, title bar and title from the current
 * size.
 */
#include "agent/ui/hud_window.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace qp::agent {
namespace {

// A rectangle with the two corners on one side rounded: the body has its rounded corners at the
// bottom, the title bar at the top.
QPainterPath roundedOnOneSide(const QRect& rect, bool roundTop, int radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  // A plain rectangle over the half to be squared fills in its rounded corners. For the title bar,
  // 19 high, it covers everything from y = 9 down.
  const QRect squareHalf = roundTop ? rect.adjusted(0, rect.height() / 2, 0, 0)
                                    : rect.adjusted(0, 0, 0, -rect.height() / 2);
  QPainterPath square;
  square.addRect(squareHalf);
  return path.united(square);
}

}  // namespace

HUDWindow::HUDWindow(const QRect& frame)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::NoFocus);
  setGeometry(frame);
  // Single shot, because the wait differs from step to step.
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &HUDWindow::step);
}

void HUDWindow::windowOpen() {
  const auto delay = fade_.open();
  // Set before show(), so the window does not flash up opaque.
  setWindowOpacity(fade_.alpha());
  show();
  raise();
  timer_.start(delay);
}

void HUDWindow::step() {
  const auto next = fade_.tick();
  setWindowOpacity(fade_.alpha());
  // Closing also deletes the window, so nothing may follow it here.
  if (next)
    timer_.start(*next);
  else
    close();
}

void HUDWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const int w = width();
  const int h = height();
  painter.setBrush(QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f));
  painter.drawPath(
      roundedOnOneSide(QRect(0, kTitleBarHeight, w, h - kTitleBarHeight), false, kCornerRadius));
  painter.setBrush(QColor::fromRgbF(0.25f, 0.25f, 0.25f, 0.75f));
  painter.drawPath(roundedOnOneSide(QRect(0, 0, w, kTitleBarHeight), true, kCornerRadius));

  QFont font = this->font();
  font.setPointSizeF(font.pointSizeF() * 0.85);  // the small-control size
  painter.setFont(font);
  painter.setPen(Qt::white);
  // Inset by 19 on both sides to keep the title centred: a width of 225 leaves 187, and longer
  // titles are elided.
  const QRect titleRect(kTitleBarHeight, 0, w - 2 * kTitleBarHeight, kTitleBarHeight);
  const QString title =
      QFontMetrics(font).elidedText(windowTitle(), Qt::ElideRight, titleRect.width());
  painter.drawText(titleRect, Qt::AlignCenter, title);
}

}  // namespace qp::agent
