// The agent's controller under Qt's offscreen platform, on a private session bus of its own.
#include "agent/app/agent_controller.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>
#include <fstream>

#include "agent/app/tests/agent_fixture.h"
#include "agent/app/tests/filter_client.h"
#include "common/qt/qt_main_queue_driver.h"

namespace qp::agent::testing {
namespace {

// A sync client that records what the controller asked of it.
struct FakeSyncClient final : SyncClient {
  std::string name, domain;
  // Starts at -1, which no test sets, so that an expected 0 proves that setDelay was called.
  double delay = -1;
  bool running = false, stopped = false;
  void setServiceName(const std::string& n) override { name = n; }
  void setServiceDomain(const std::string& d) override { domain = d; }
  void setDelay(double s) override { delay = s; }
  void run() override { running = true; }
  void stop() override { stopped = true; }
};

struct RecordingNotices final : DesktopNotices {
  std::vector<std::pair<std::string, std::string>> shown;
  void show(const std::string& summary, const std::string& body) override {
    shown.emplace_back(summary, body);
  }
};

// A session bus for this test program alone, like dbus-run-session gives.
class PrivateSessionBus {
 public:
  // Leaves address_ empty when the daemon does not start or print within five seconds each; up()
  // then reports false and every test of the suite is skipped.
  PrivateSessionBus() {
    // Without forking, the daemon stays this QProcess's child, so the destructor's kill reaches
    // it. Descriptor 1 is its standard output, from which readLine takes the address.
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Qt opens its session bus connection at the first request and keeps it for the process, so
    // the address must be in the environment before the first controller is made.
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

// Each test gets a folder of its own for socket, database and settings, while the bus is shared by
// the suite. A test calls start() for a running agent and changeSettings() to act as another
// program, then turns the Qt loop with qWaitFor until the effect shows.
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
    // Before the folder goes: the controller still holds the socket and the database in it.
    controller_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Builds and starts an agent from the fakes below. Whatever it should find at its start, in
  // store_ or at the socket's path, has to be there before the call.
  AgentController& start() {
    controller_ = std::make_unique<AgentController>(AgentController::Setup{
        .userDatabase = folder_ / "data" / "quirePad" / "core.db",
        .socketPath = (folder_ / "agent.sock").string(),
        .preferences = *store_,
        .syncClients =
            [this] {
              // A new client for each call, kept here too, so the list's size counts the starts
              // and a client can be examined after the controller dropped it.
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
        .notices = notices_,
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
    // A store of its own on the same root, as a separate program has, so the edit goes past store_
    // and reaches the controller through the files.
    PreferencesStore other(std::string(kAgentDomain), Paths(folder_ / "root"));
    edit(other);
    // A connection apart from the process's session bus, so the signal travels through the daemon.
    // Nothing is waited for here: the handler runs when the caller next turns the Qt loop.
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
  RecordingNotices notices_;
  std::vector<std::shared_ptr<FakeSyncClient>> syncClients_;
  int launches_ = 0;
  std::unique_ptr<AgentController> controller_;
};

TEST_F(AgentControllerTest, StatusItemFollowsTheSetting) {
  store_->set("hideStatusMenu", true);
  AgentController& c = start();
  EXPECT_EQ(c.statusItem(), nullptr);
  // The title is there although the icon is hidden, because start() inserts it before it looks at
  // the setting.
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
  // The old client is stopped before the factory is asked for the new one, and the handler
  // finishes before this wait looks again, so the checks below see the whole change.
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
  // start() puts the title before the constructor's three items: 0 is the title, 1 the
  // preferences, 2 the manager.
  c.statusMenu().actions().value(2)->trigger();  // the console's item
  EXPECT_EQ(launches_, 1);
}

TEST_F(AgentControllerTest, TerminationClosesTheSocketAndEveryConnection) {
  AgentController& c = start();
  FilterClient client((folder_ / "agent.sock").string());
  ASSERT_TRUE(client.connected());
  // An answered query shows that the server has accepted this connection; without it the close
  // below could meet a connection still waiting in the kernel.
  client.sendLine("jobStatus 1 Office");
  std::optional<std::string> reply;
  // The server's main-queue work runs in this thread's Qt loop, so a long blocking read would hold
  // up the very answer it waits for. Each try reads for a millisecond and then lets the loop turn.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (reply = client.readLine(std::chrono::milliseconds(1))).has_value(); }, 5000));
  EXPECT_EQ(reply, "-1\r\n");
  c.applicationWillTerminate();
  // The lone connection is served on the main queue, whose next turn closes its descriptor.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return client.closedByPeer(std::chrono::milliseconds(1)); }, 5000));
  EXPECT_FALSE(FilterClient((folder_ / "agent.sock").string()).connected());
}

// As the application quits, before Qt closes its windows, the billing-ID dialogs are closed
// without an answer: a dialog closed by Qt would cancel its job as Escape does.
TEST_F(AgentControllerTest, QuitClosesTheDialogsWithoutCancellingTheirJobs) {
  AgentController& c = start();
  ASSERT_TRUE(
      c.jobs().addJob(JobDictionary{{"cups_job_id", 5}, {"device_name", "Office"}}, "Office"));
  ASSERT_NE(c.jobs().findJob(5, "Office")->dialogWindowController, nullptr);
  // The filter is called directly, so the test program itself does not quit. An event of another
  // type must leave the dialog open.
  QEvent other(QEvent::Timer);
  c.eventFilter(QCoreApplication::instance(), &other);
  EXPECT_NE(c.jobs().findJob(5, "Office")->dialogWindowController, nullptr);

  QEvent quit(QEvent::Quit);
  EXPECT_FALSE(c.eventFilter(QCoreApplication::instance(), &quit));  // the quit goes on
  EXPECT_EQ(c.jobs().findJob(5, "Office")->dialogWindowController, nullptr);
  EXPECT_EQ(c.jobs().jobStatus(5, "Office"), kWaiting);
}

// What an earlier process leaves at a socket's path when it ends without removing it.
void leaveSocketFile(const std::string& path) {
  // bind creates the file and close leaves it there, with no process behind it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// The filter's path in the shared temporary folder can be taken by anyone first. The agent listens
// only where nothing is, or where a socket of its own was left; otherwise it leaves the path as
// it is and tells its user at once, by a notice and in the status menu, and logs it.
TEST_F(AgentControllerTest, ListensOnlyWhereThePathIsFreeOrItsOwnStaleSocket) {
  const std::string path = (folder_ / "agent.sock").string();
  const struct {
    const char* what;
    std::function<void()> prepare;
    const char* told;  // in the menu; nullptr when the agent listens
    bool needsRoot = false;
  } cases[] = {
      {"nothing there", [] {}, nullptr},
      {"a socket its own agent left", [&] { leaveSocketFile(path); }, nullptr},
      {"a regular file", [&] { std::ofstream(path) << "kept"; },
       "Not receiving print jobs: the filter socket's path is a regular file"},
      {"a link to a socket of its own",
       [&] {
         // The link's target would pass on its own, so this case shows that the path itself is
         // examined without following the link.
         leaveSocketFile(path + ".old");
         std::filesystem::create_symlink(path + ".old", path);
       },
       "Not receiving print jobs: the filter socket's path is a symbolic link"},
      {"another user's socket",
       [&] {
         leaveSocketFile(path);
         ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);  // nobody
       },
       "Not receiving print jobs: another user holds the filter socket", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      // A failure and not a skip, so a run without root cannot pass with this case unchecked.
      ADD_FAILURE() << "needs root, to give the file to another user";
      continue;
    }
    // start() makes the new controller before its assignment destroys the old one, so without this
    // the old agent would still be listening while the case prepares the path.
    controller_.reset();
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".old");
    c.prepare();
    // lstat looks at a link itself. For a free path it fails and leaves zeros, which the listening
    // branch does not read.
    struct stat before {};
    ::lstat(path.c_str(), &before);
    // The log runs on through all cases, so the count is compared with its earlier value, whereas
    // the notices are emptied.
    const std::size_t logged = log_.count("ERROR: Error starting server: Print jobs cannot reach");
    notices_.shown.clear();

    AgentController& agent = start();
    // With a problem the menu reads title, problem, Preferences…, because the title is inserted in
    // front of the problem's item; otherwise Preferences… comes second.
    const QString second = agent.statusMenu().actions().value(1)->text();
    if (!c.told) {
      EXPECT_TRUE(FilterClient(path).connected());
      EXPECT_TRUE(notices_.shown.empty());
      EXPECT_EQ(second, "Preferences…");
      continue;
    }
    EXPECT_FALSE(FilterClient(path).connected());
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << "the path is left as it was";
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(second, c.told);
    EXPECT_FALSE(agent.statusMenu().actions().value(1)->isEnabled());
    ASSERT_EQ(notices_.shown.size(), 1u);
    EXPECT_EQ(notices_.shown[0].first, "quirePad cannot receive print jobs");
    EXPECT_NE(notices_.shown[0].second.find(path), std::string::npos) << notices_.shown[0].second;
    // The log line is the notice's body behind a fixed prefix; the next check counts it by its
    // common beginning, so exactly one line was added.
    EXPECT_EQ(log_.count("ERROR: Error starting server: " + notices_.shown[0].second), 1u);
    EXPECT_EQ(log_.count("ERROR: Error starting server: Print jobs cannot reach"), logged + 1);
  }
}

// The desktop's notification service, as far as a notice goes: it records what it is asked to
// show.
class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::string received;  // app name, summary, body, urgency and time-out, joined by "|"

 public slots:
  // Exported as a D-Bus method under the slot's own name, with a signature drawn from these
  // parameter types; a call whose arguments differ in type or order would not reach it.
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap& hints, int timeout) {
    received = QStringList{app, summary, body, QString::number(hints.value("urgency").toInt()),
                           QString::number(timeout)}
                   .join('|')
                   .toStdString();
    return 1;
  }
};

TEST_F(AgentControllerTest, NoticesGoToTheDesktopsNotificationService) {
  FakeNotificationService service;
  // Another connection than the one show() sends on, so the call passes through the daemon as to a
  // real service.
  QDBusConnection serviceBus = QDBusConnection::connectToBus(bus->address(), "notifications");
  ASSERT_TRUE(serviceBus.registerService("org.freedesktop.Notifications"));
  ASSERT_TRUE(serviceBus.registerObject("/org/freedesktop/Notifications", &service,
                                        QDBusConnection::ExportAllSlots));
  FreedesktopNotices notices;
  notices.show("Summary", "What the user must know.");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !service.received.empty(); }, 5000));
  EXPECT_EQ(service.received, "quirePad|Summary|What the user must know.|2|-1");
  // The bus outlives this test, so the name is given back before the service object goes.
  serviceBus.unregisterService("org.freedesktop.Notifications");
  QDBusConnection::disconnectFromBus("notifications");
}

}  // namespace
}  // namespace qp::agent::testing

#include "agent_controller_test.moc"
