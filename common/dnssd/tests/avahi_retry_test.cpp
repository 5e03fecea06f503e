// Publishing through a bus that is not there at first: the publisher says so, keeps trying and
// publishes once the bus and its daemon can be reached. A process of its own, since the bus
// library reads the bus address once per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/dnssd/avahi_publisher.h"
#include "testing/recording_log.h"
#include "testing/services.h"

namespace qp::dnssd {
namespace {

using namespace std::chrono_literals;

TEST(AvahiRetry, ServesUnpublishedUntilTheBusAppearsThenPublishes) {
  QP_REQUIRE_DNSSD();
  const std::string bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_TRUE(bus.starts_with("unix:path="));
  const std::filesystem::path real = bus.substr(10);
  char pattern[] = "/tmp/qp-bus.XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  const std::filesystem::path later = folder / "bus.sock";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + later.string()).c_str(), 1);

  testing::RecordingLog log;
  AvahiPublisher publisher(log);
  publisher.publish({"qp-retry", "_qpretry._tcp.", "local.", 4004, {}});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(publisher.publishedName(), "");
  EXPECT_EQ(log.count("DNS-SD unavailable"), 1u) << ::testing::PrintToString(log.lines());

  std::filesystem::create_symlink(real, later);
  for (int i = 0; i < 600 && publisher.publishedName().empty(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(publisher.publishedName(), "qp-retry");
  EXPECT_EQ(log.count("available again"), 1u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.count("DNS-SD unavailable"), 1u) << "an outage is logged once";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qp::dnssd
