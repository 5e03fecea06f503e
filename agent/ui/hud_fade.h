// The show sequence of a heads-up notice, as a state machine that a timer (or a test) steps.
//
// Opening sets the alpha to 0 and fades in by 0.125 every 25 ms; on the first tick at which the
// alpha has reached 1 the notice holds for 3 s, then fades out by 0.1 every 25 ms and closes on
// the first tick at which the alpha is 0. Like a window's alpha, the value stays within [0, 1].
#pragma once

#include <chrono>
#include <optional>

namespace qp::agent {

class HudFade {
 public:
  enum class Phase { Created, FadingIn, Holding, FadingOut, Closed };

  static constexpr std::chrono::milliseconds kStep{25};
  static constexpr std::chrono::milliseconds kHold{3000};
  static constexpr double kFadeInStep = 0.125;
  static constexpr double kFadeOutStep = 0.1;

  // Starts the sequence; returns the delay until the first tick.
  std::chrono::milliseconds open();

  // One timer tick. Returns the delay until the next tick, or nothing once the notice is to close.
  std::optional<std::chrono::milliseconds> tick();

  double alpha() const { return alpha_; }
  Phase phase() const { return phase_; }

 private:
  void setAlpha(double alpha);

  Phase phase_ = Phase::Created;
  double alpha_ = 1.0;
};

}  // namespace qp::agent
