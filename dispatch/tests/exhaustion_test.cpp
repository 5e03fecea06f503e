// Running out of descriptors fails the operations that needed one, through the sources' error
// path, and the layer takes up its work again once descriptors are back. Each case runs in a fresh
// child process (the layer starts once per process, and the limit must hold from its start).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/source.h"
#include "dispatch/tests/child_checks.h"
#include "testing/sanitizer_build.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using test_support::delayedTask;
using test_support::failureOf;
using test_support::ranWhenDue;

// Takes every descriptor the (lowered) limit leaves.
std::vector<int> takeAllDescriptors() {
  const rlimit limit{48, 48};
  CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &limit) == 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  CHILD_CHECK(errno == EMFILE);
  return taken;
}

// Enough descriptors for the reactor to start.
void giveBack(std::vector<int>& taken) {
  for (int i = 0; i < 4; ++i) {
    ::close(taken.back());
    taken.pop_back();
  }
}

void sourcesFailAndRecoverWhenDescriptorsRunOut() {
  int pair[2];
  CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) == 0);
  std::vector<int> taken = takeAllDescriptors();
  auto queue = makeSerialQueue("starved");

  // The reactor cannot start (no descriptor for epoll): each source fails on its own.
  auto timer = TimerSource::make(queue);  // no longer needs a descriptor, so it is made
  timer->setEventHandler([] {});
  timer->setTimer(1ms);
  CHILD_CHECK(failureOf(timer) == EMFILE);
  auto reader = ReadSource::make(pair[0], queue);
  reader->setEventHandler([] {});
  CHILD_CHECK(failureOf(reader) == EMFILE);
  int ran = 0;
  queue->sync([&] { ++ran; });  // the queues work on without descriptors
  CHILD_CHECK(ran == 1);

  // Descriptors are back: the next source starts the reactor and works.
  giveBack(taken);
  auto fired = std::make_shared<std::promise<std::uint64_t>>();
  auto again = TimerSource::make(queue);
  again->setEventHandler([fired, raw = again.get()] {
    fired->set_value(raw->data());
    raw->cancel();
  });
  again->setTimer(1ms);
  again->resume();
  auto tick = fired->get_future();
  CHILD_CHECK(tick.wait_for(10s) == std::future_status::ready && tick.get() == 1);
  auto read = std::make_shared<std::promise<std::uint64_t>>();
  auto reader2 = ReadSource::make(pair[0], queue);
  reader2->setEventHandler([read, raw = reader2.get()] {
    read->set_value(raw->data());
    raw->cancel();
  });
  reader2->resume();
  CHILD_CHECK(::write(pair[1], "abc", 3) == 3);
  auto bytes = read->get_future();
  CHILD_CHECK(bytes.wait_for(10s) == std::future_status::ready && bytes.get() == 3);
  std::_Exit(0);  // no teardown while the pool still runs: this process only reports
}

TEST(Exhaustion, SourcesFailThroughTheirCancelHandlerAndRecoverWhenDescriptorsAreBack) {
  if (qp::testing::kTypeChecksNeedDescriptors)
    GTEST_SKIP() << "the type checks of the sanitizer build need descriptors of their own";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(sourcesFailAndRecoverWhenDescriptorsRunOut(), ::testing::ExitedWithCode(0), "");
}

// A delayed task whose timer cannot be set is reported and runs all the same, not before it is due;
// one still waiting when descriptors come back runs as well.
void delayedTasksOutliveAReactorThatCannotStart() {
  std::vector<int> taken = takeAllDescriptors();
  auto queue = makeSerialQueue("starved");
  const auto start = test_support::Clock::now();
  auto soon = delayedTask(queue, 20ms);
  auto later = delayedTask(queue, 300ms);
  CHILD_CHECK(ranWhenDue(soon, start + 20ms));
  giveBack(taken);
  CHILD_CHECK(ranWhenDue(later, start + 300ms));
  std::_Exit(0);
}

TEST(Exhaustion, ADelayedTaskWhoseTimerCannotBeSetIsReportedAndStillRuns) {
  if (qp::testing::kTypeChecksNeedDescriptors)
    GTEST_SKIP() << "the type checks of the sanitizer build need descriptors of their own";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(delayedTasksOutliveAReactorThatCannotStart(), ::testing::ExitedWithCode(0),
              "dispatch: a timer on queue \"starved\" could not be set \\(Too many open files\\)");
}

}  // namespace
}  // namespace dispatch
