/*
 * Each tick performs one step and returns the wait until the next, so the caller owns the timer
 * and only the phase and alpha live here.
 */
#include "agent/ui/hud_fade.h"

#include <algorithm>

namespace qp::agent {

void HudFade::setAlpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
}

std::chrono::milliseconds HudFade::open() {
  setAlpha(0);
  phase_ = Phase::FadingIn;
  return kStep;
}

std::optional<std::chrono::milliseconds> HudFade::tick() {
  switch (phase_) {
    case Phase::Created:
      return open();
    case Phase::FadingIn:
      // Eight steps reach exactly 1; the ninth tick changes nothing visible and starts the hold.
      if (alpha_ < 1.0) {
        setAlpha(alpha_ + kFadeInStep);
        return kStep;
      }
      phase_ = Phase::Holding;
      return kHold;
    case Phase::Holding:
      // The hold ends: show fully once more, then fade out.
      setAlpha(1.0);
      phase_ = Phase::FadingOut;
      return kStep;
    case Phase::FadingOut:
      if (alpha_ > 0.0) {
        // Repeated 0.1 steps are inexact in binary; the clamp in setAlpha makes the last one end
        // at exactly 0.
        setAlpha(alpha_ - kFadeOutStep);
        return kStep;
      }
      phase_ = Phase::Closed;
      return std::nullopt;
    case Phase::Closed:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qp::agent
