// The agent's controller under Qt's offscreen platform, on a private session bus of its own.
#include "agent/app/agent_controller.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>

#include "agent/app/tests/agent_fixture.h"
#include "agent/app/tests/filter_client.h"
#include "common/qt/qt_main_queue_driver.h"

namespace qp::agent::testing {
namespace {

// A sync client that records what the controller asked of it.
struct FakeSyncClient final : SyncClient {
  std::string name, domain;
  double delay = -1;
  bool running = false, stopped = false;
  void setServiceName(const std::string& n) override { name = n; }
  void setServiceDomain(const std::string& d) override { domain = d; }
  void setDelay(double s) override { delay = s; }
  void run() override { running = true; }
  void stop() override { stopped = true; }
};

// A session bus for this test program alone, like dbus-run-session gives.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  }
  ~PrivateSessionBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool up() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

PrivateSessionBus* bus = nullptr;

class AgentControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus = new PrivateSessionBus; }
  static void TearDownTestSuite() {
    delete bus;
    bus = nullptr;
  }

  void SetUp() override {
    if (!bus->up()) GTEST_SKIP() << "dbus-daemon could not be started";
    driver_.install();
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-ctl-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    store_ = std::make_unique<PreferencesStore>(std::string(kAgentDomain), Paths(folder_ / "root"));
  }
  void TearDown() override {
    controller_.reset();
    std::filesystem::remove_all(folder_);
  }

  AgentController& start() {
    controller_ = std::make_unique<AgentController>(AgentController::Setup{
        .userDatabase = folder_ / "data" / "quirePad" / "core.db",
        .socketPath = (folder_ / "agent.sock").string(),
        .preferences = *store_,
        .syncClients =
            [this] {
              auto c = std::make_shared<FakeSyncClient>();
              syncClients_.push_back(c);
              return c;
            },
        .dialogs = dialogs_,
        .batchNotice = notice_,
        .cups = std::make_shared<SilentCups>(),
        .scheduler = std::make_shared<DispatchScheduler>(),
        .clock = clock_,
        .log = log_,
        .filterOptions = {},
        .version = "1.2.3",
        .launchManager =
            [this] {
              ++launches_;
              return false;
            },
        .openPreferences = [] {},
    });
    controller_->start();
    return *controller_;
  }

  // What the settings front end does: write the agent's settings, then tell every agent.
  void changeSettings(const std::function<void(PreferencesStore&)>& edit) {
    PreferencesStore other(std::string(kAgentDomain), Paths(folder_ / "root"));
    edit(other);
    QDBusConnection poster = QDBusConnection::connectToBus(bus->address(), "poster");
    poster.send(QDBusMessage::createSignal(kNotificationPath, kNotificationInterface,
                                           kGlobalPreferencesDidChange));
    QDBusConnection::disconnectFromBus("poster");
  }

  QtMainQueueDriver driver_;
  std::filesystem::path folder_;
  std::unique_ptr<PreferencesStore> store_;
  WaitingDialogs dialogs_;
  QuietNotice notice_;
  SystemClock clock_;
  ::qp::testing::RecordingLog log_;
  std::vector<std::shared_ptr<FakeSyncClient>> syncClients_;
  int launches_ = 0;
  std::unique_ptr<AgentController> controller_;
};

TEST_F(AgentControllerTest, StatusItemFollowsTheSetting) {
  store_->set("hideStatusMenu", true);
  AgentController& c = start();
  EXPECT_EQ(c.statusItem(), nullptr);
  EXPECT_EQ(c.statusMenu().actions().value(0)->text(), "quirePad v1.2.3");

  changeSettings([](PreferencesStore& s) { s.set("hideStatusMenu", false); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.statusItem() != nullptr; }, 5000));
  EXPECT_TRUE(c.statusItem()->isVisible());
  EXPECT_FALSE(c.statusItem()->icon().isNull());
  EXPECT_EQ(c.statusItem()->contextMenu(), &c.statusMenu());

  changeSettings([](PreferencesStore& s) { s.set("hideStatusMenu", true); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.statusItem() == nullptr; }, 5000));
}

TEST_F(AgentControllerTest, SyncClientFollowsTheServerName) {
  AgentController& c = start();
  EXPECT_EQ(c.syncClient(), nullptr);

  changeSettings([](PreferencesStore& s) {
    s.set("serverName", "Central");
    s.set("serverDomain", "local.");
    s.set("syncDelay", 30);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.syncClient() != nullptr; }, 5000));
  ASSERT_EQ(syncClients_.size(), 1u);
  const auto first = syncClients_[0];
  EXPECT_EQ(first->name, "Central");
  EXPECT_EQ(first->domain, "local.");
  EXPECT_EQ(first->delay, 30);
  EXPECT_TRUE(first->running);

  // Only the interval changed: the same client gets it.
  changeSettings([](PreferencesStore& s) { s.set("syncDelay", 45.5); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return first->delay == 45.5; }, 5000));
  EXPECT_EQ(syncClients_.size(), 1u);
  EXPECT_FALSE(first->stopped);

  // A new name: the old client stops and a new one starts.
  changeSettings([](PreferencesStore& s) { s.set("serverName", "Branch"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return syncClients_.size() == 2; }, 5000));
  EXPECT_TRUE(first->stopped);
  EXPECT_EQ(syncClients_[1]->name, "Branch");
  EXPECT_TRUE(syncClients_[1]->running);

  changeSettings([](PreferencesStore& s) { s.remove("serverName"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.syncClient() == nullptr; }, 5000));
  EXPECT_TRUE(syncClients_[1]->stopped);
}

TEST_F(AgentControllerTest, SyncClientStartsAtOnceWhenAServerIsNamed) {
  store_->set("serverName", "Central");
  AgentController& c = start();
  ASSERT_NE(c.syncClient(), nullptr);
  EXPECT_EQ(syncClients_[0]->delay, 0);  // absent: the client picks its own default
  EXPECT_TRUE(syncClients_[0]->running);
}

TEST_F(AgentControllerTest, BatchChangesAreAnnouncedOnTheBus) {
  AgentController& c = start();
  int seen = 0;
  DBusNotificationCenter observer;  // any other program listening
  ASSERT_TRUE(observer.observe("kQPUserPreferencesDidChangeByApp", [&] { ++seen; }));
  c.jobs().addBatch("ACME-1", "Global");
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen == 1; }, 5000));
}

TEST_F(AgentControllerTest, RunManagerTriesToLaunchTheConsole) {
  AgentController& c = start();
  c.statusMenu().actions().value(2)->trigger();  // the console's item
  EXPECT_EQ(launches_, 1);
}

TEST_F(AgentControllerTest, TerminationClosesTheSocketAndEveryConnection) {
  AgentController& c = start();
  FilterClient client((folder_ / "agent.sock").string());
  ASSERT_TRUE(client.connected());
  client.sendLine("jobStatus 1 Office");
  std::optional<std::string> reply;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (reply = client.readLine(std::chrono::milliseconds(1))).has_value(); }, 5000));
  EXPECT_EQ(reply, "-1\r\n");
  c.applicationWillTerminate();
  // The lone connection is served on the main queue, whose next turn closes its descriptor.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return client.closedByPeer(std::chrono::milliseconds(1)); }, 5000));
  EXPECT_FALSE(FilterClient((folder_ / "agent.sock").string()).connected());
}

}  // namespace
}  // namespace qp::agent::testing
