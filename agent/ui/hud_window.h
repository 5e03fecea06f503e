// A borderless, translucent heads-up window with a drawn title bar, which fades in, holds and
// fades out by itself and deletes itself once closed. It never takes the keyboard.
#pragma once

#include <QTimer>
#include <QWidget>

#include "agent/ui/hud_fade.h"

namespace qp::agent {

class HUDWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTitleBarHeight = 19;
  static constexpr int kCornerRadius = 6;

  explicit HUDWindow(const QRect& frame);

  // Starts the show sequence: alpha 0, shown without activation, then the fade timers.
  void windowOpen();

  const HudFade& fade() const { return fade_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void step();

  HudFade fade_;
  QTimer timer_;
};

}  // namespace qp::agent
