// Publishing, browsing and resolving through the private avahi-daemon of the test services.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/dnssd/avahi_browser.h"
#include "common/dnssd/avahi_publisher.h"
#include "testing/recording_log.h"
#include "testing/services.h"

// The bus library takes its own locks in orders that the thread checker reports as a possible
// deadlock; they are its business, not ours.
extern "C" const char* __tsan_default_suppressions() {
  return "deadlock:libdbus-1.so\n";
}

namespace qp::dnssd {
namespace {

using namespace std::chrono_literals;

// A service type of this test process alone, so that parallel tests do not see each other.
std::string testType() {
  // The remainder keeps the label short: process 4194303 gives "_qp94303._tcp.", well within the
  // 15 characters DNS-SD allows for a service name.
  return "_qp" + std::to_string(::getpid() % 100000) + "._tcp.";
}

// Collects what a browser reports and lets the test wait for it.
class Findings final : public ServiceBrowserDelegate {
 public:
  void serviceFound(const std::string& name) override { add("found " + name); }
  void serviceRemoved(const std::string& name) override { add("removed " + name); }
  void serviceResolved(const std::string& name,
                       const std::vector<SocketAddress>& addresses) override {
    // The addresses are stored under the same lock as the event, so a test woken by "resolved x"
    // finds them in place. A later report replaces the earlier list, since each one carries all
    // addresses so far.
    std::lock_guard lock(mutex_);
    resolved_[name] = addresses;
    events_.push_back("resolved " + name);
    changed_.notify_all();
  }
  void serviceNotResolved(const std::string& name) override { add("not resolved " + name); }

  // Events are never removed, so one that came before the call counts too. A false result means
  // the whole time-out passed without it, which is how a test shows that something did not happen.
  bool waitFor(const std::string& event, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::vector<SocketAddress> addresses(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A name that was never resolved gives an empty list.
    return resolved_[name];
  }
  std::size_t count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::map<std::string, std::vector<SocketAddress>> resolved_;
};

std::string waitForPublishedName(AvahiPublisher& publisher) {
  // Polls, as the publisher offers no notification: 500 rounds of 20 ms give the daemon about 10
  // seconds, after which the empty name makes the caller's check fail.
  for (int i = 0; i < 500; ++i) {
    if (std::string name = publisher.publishedName(); !name.empty()) return name;
    std::this_thread::sleep_for(20ms);
  }
  return "";
}

// What avahi's own command-line browser sees of `type`, resolved.
std::string browseWithAvahiTools(const std::string& type) {
  std::string output;
  // The type loses its final dot for the tool, so "_qp94303._tcp." becomes "_qp94303._tcp". The
  // options ask for resolved, semicolon-separated output and an exit once the known services are
  // listed. Error output is merged in so that it shows up in a failed check.
  const std::string command = "avahi-browse -rpt " + type.substr(0, type.size() - 1) + " 2>&1";
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    ::pclose(pipe);
  }
  return output;
}

Registration registration(std::string name, std::uint16_t port) {
  return {std::move(name), testType(), "local.", port, {{"qpsvers", "1.01"}}};
}

TEST(Avahi, PublishesUnderTheHostNameAndIsFoundResolvedAndWithdrawn) {
  QP_REQUIRE_DNSSD();
  testing::RecordingLog log;
  AvahiPublisher publisher(log);
  // The empty name makes the publisher take the host name, so the test has to ask it which name
  // was confirmed.
  publisher.publish(registration("", 4321));
  const std::string name = waitForPublishedName(publisher);
  ASSERT_FALSE(name.empty()) << ::testing::PrintToString(log.lines());

  const std::string seen = browseWithAvahiTools(testType());
  // The semicolons on both sides make this match a whole field, not part of a longer name.
  EXPECT_NE(seen.find(";" + name + ";"), std::string::npos) << seen;
  EXPECT_NE(seen.find(";4321;\"qpsvers=1.01\""), std::string::npos) << seen;

  Findings findings;
  AvahiBrowser browser(log, dispatch::makeSerialQueue("browser test"));
  browser.browse(testType(), "local.", &findings);
  ASSERT_TRUE(findings.waitFor("found " + name));
  browser.resolve(name, 5s);
  // The default wait of 10 seconds outlasts the 5 seconds given to the resolve.
  ASSERT_TRUE(findings.waitFor("resolved " + name));
  const auto addresses = findings.addresses(name);
  ASSERT_FALSE(addresses.empty());
  // The host has addresses of both families; which one a resolution gives is avahi's choice.
  if (addresses[0].size() == sizeof(sockaddr_in6)) {
    sockaddr_in6 first{};
    // The address is a plain byte vector, so it is copied into a real structure instead of being
    // read through a cast pointer.
    std::memcpy(&first, addresses[0].data(), sizeof first);
    EXPECT_EQ(first.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(first.sin6_port), 4321);
  } else {
    sockaddr_in first{};
    ASSERT_EQ(addresses[0].size(), sizeof first);
    std::memcpy(&first, addresses[0].data(), sizeof first);
    EXPECT_EQ(first.sin_family, AF_INET);
    EXPECT_EQ(ntohs(first.sin_port), 4321);
    EXPECT_EQ(ntohl(first.sin_addr.s_addr), INADDR_LOOPBACK);
  }
  // Several interfaces or protocols may carry the service, yet the name must be reported once.
  EXPECT_EQ(findings.count("found " + name), 1u);

  publisher.withdraw();
  // The browser has to be running still to hear of the withdrawal, so stop() comes after this
  // wait.
  EXPECT_TRUE(findings.waitFor("removed " + name));
  browser.stop();
}

TEST(Avahi, RenamesAServiceWhoseNameIsTakenAndSaysSo) {
  QP_REQUIRE_DNSSD();
  testing::RecordingLog log;
  AvahiPublisher first(log), second(log);
  first.publish(registration("qp-collide", 4001));
  // The first publisher must hold the name before the second asks for it; otherwise either could
  // be the one renamed.
  ASSERT_EQ(waitForPublishedName(first), "qp-collide");
  second.publish(registration("qp-collide", 4002));
  EXPECT_EQ(waitForPublishedName(second), "qp-collide #2");
  // Both publishers write to the same log, so a count of one shows that a single rename was
  // enough.
  EXPECT_EQ(log.count("\"qp-collide\" is taken"), 1u) << ::testing::PrintToString(log.lines());
}

TEST(Avahi, ReportsANameThatDoesNotResolveAndFallsSilentAfterStop) {
  QP_REQUIRE_DNSSD();
  testing::RecordingLog log;
  Findings findings;
  AvahiBrowser browser(log, dispatch::makeSerialQueue("browser test"));
  browser.browse(testType(), "local.", &findings);
  std::this_thread::sleep_for(300ms);  // let the browser reach the daemon
  // The 500 ms limit lies well inside the 5 seconds waited below, so the failure report has time
  // to arrive.
  browser.resolve("nobody here", 500ms);
  EXPECT_TRUE(findings.waitFor("not resolved nobody here", 5s));

  browser.stop();
  AvahiPublisher publisher(log);
  publisher.publish(registration("qp-after-stop", 4003));
  // Waiting for the confirmed name first shows that the service really is published, so the
  // silence checked next comes from stop() and not from a missing service.
  ASSERT_EQ(waitForPublishedName(publisher), "qp-after-stop");
  // This check takes the full 2 seconds when it passes.
  EXPECT_FALSE(findings.waitFor("found qp-after-stop", 2s));
}

}  // namespace
}  // namespace qp::dnssd
