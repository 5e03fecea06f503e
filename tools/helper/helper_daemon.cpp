/*
 * Runs the controller on one run loop, where the stop signals and the monitor's timer are all
 * sources on the main queue. The signal sources are resumed before the controller's first pass, so
 * a stop that arrives during that pass waits for the loop to read it.
 */
#include "tools/helper/helper_daemon.h"

#include <signal.h>

#include <vector>

#include "dispatch/main_queue.h"
#include "dispatch/source.h"

namespace qp::helper {
namespace {

// The monitor's timer as a timer source on the main queue.
class MainQueueTimers final : public TimerScheduler {
 public:
  std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                    std::function<void()> tick) override {
    auto source = dispatch::TimerSource::make(dispatch::mainQueue());
    source->setEventHandler(std::move(tick));
    source->setTimer(interval, interval);
    source->resume();
    return std::make_unique<Timer>(std::move(source));
  }

 private:
  struct Timer final : RepeatingTimer {
    explicit Timer(std::shared_ptr<dispatch::TimerSource> source) : source_(std::move(source)) {}
    // Dropping the handle is what ends the ticks, so the controller must hold on to it for as long
    // as it wants them.
    ~Timer() override { source_->cancel(); }
    std::shared_ptr<dispatch::TimerSource> source_;
  };
};

}  // namespace

int runDaemon(HelperServices services) {
  dispatch::RunLoop loop;
  std::vector<std::shared_ptr<dispatch::SignalSource>> stops;
  for (int signo : {SIGTERM, SIGINT}) {
    auto source = dispatch::SignalSource::make(signo, dispatch::mainQueue());
    source->setEventHandler([&loop] { loop.stop(); });
    source->resume();
    stops.push_back(std::move(source));
  }
  // Taken before services is moved from; the log belongs to the caller and outlives the
  // controller.
  SystemLog& log = services.log;
  {
    MainQueueTimers timers;
    QPEH controller(std::move(services));
    controller.toolDidLoad(timers);
    loop.run();
  }
  for (const auto& source : stops) source->cancel();
  log.notice("quirePad Helper stopped");
  return 0;
}

}  // namespace qp::helper
