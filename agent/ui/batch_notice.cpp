#include "agent/ui/batch_notice.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "agent/ui/hud_window.h"

namespace qp::agent {

HUDWindow* showBatchForID(const QString& billingId, bool idIsSecret, QScreen* screen) {
  if (!screen) screen = QGuiApplication::primaryScreen();
  // 225 x 73, its right edge 10 from the screen's right edge and its top 35 below the screen's
  // top. Without a screen it goes to (-235, -108), off screen, and still runs its sequence.
  const QRect frame =
      screen ? QRect(screen->geometry().right() + 1 - 235, screen->geometry().top() + 35, 225, 73)
             : QRect(-235, -108, 225, 73);
  auto* notice = new HUDWindow(frame);

  auto* label = new QLabel(notice);
  // 205 x 25 at 10 from the left and 10.5 above the bottom; a long ID never widens it.
  label->setGeometry(10, 73 - 25 - 10, 205, 25);
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("color: white; background: transparent;");
  label->setText(
      QStringLiteral("Batch: %1").arg(idIsSecret ? QString::fromUtf8(kHiddenBatchId) : billingId));

  notice->setWindowTitle(QStringLiteral("quirePad"));
  notice->windowOpen();
  return notice;
}

}  // namespace qp::agent
