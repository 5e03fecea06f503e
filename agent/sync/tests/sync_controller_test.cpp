// The sync client against a scripted server on loopback (plain sockets on a thread of the test),
// with DNS-SD faked: what it sends, in which order, and what it does with the user's database.
#include "agent/sync/sync_controller.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <limits>
#include <thread>

#include "agent/sync/tests/fake_service_browser.h"
#include "common/database/schema.h"
#include "dispatch/main_queue.h"
#include "testing/main_queue_stall.h"
#include "testing/raw_connection.h"
#include "testing/recording_log.h"
#include "testing/run_main_queue.h"
#include "testing/sanitizer_build.h"

namespace qp::agent {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawListener;

// A loopback port that no session gets through: bound but not listening, it refuses at once;
// listening with its queue of one held full, it drops every connect, which then hangs as at an
// address behind a filter.
class UnreachablePort {
 public:
  enum Kind { Refusing, Silent };
  explicit UnreachablePort(Kind kind) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    dnssd::SocketAddress address = loopbackAddress(0);
    socklen_t length = static_cast<socklen_t>(address.size());
    auto* raw = reinterpret_cast<sockaddr*>(address.data());
    if (::bind(fd_, raw, length) != 0 || ::getsockname(fd_, raw, &length) != 0) return;
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(raw)->sin_port);
    if (kind == Silent && (::listen(fd_, 0) != 0 || !RawConnection::connectTo(port_).isOpen()))
      port_ = 0;
  }
  ~UnreachablePort() { ::close(fd_); }
  UnreachablePort(const UnreachablePort&) = delete;
  UnreachablePort& operator=(const UnreachablePort&) = delete;
  bool ok() const { return port_ != 0; }
  dnssd::SocketAddress address() const { return loopbackAddress(port_); }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

std::chrono::system_clock::time_point utc(int h, int m, int s, int ms = 0) {
  using namespace std::chrono;
  return sys_days{year{2020} / 1 / 1} + hours{h} + minutes{m} + seconds{s} + milliseconds{ms};
}

class SyncControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qp-sync-client.XXXXXX";
    folder_ = ::mkdtemp(pattern);
    db::Connection db(database());
    db::createTablesIfMissing(db.handle());
    controller_ = SyncController::syncController(
        database(), std::make_unique<FakeBrowser>(browser_), log_, [this] { return now_; });
    controller_->setServiceName("central");
    controller_->setServiceDomain("local.");
    controller_->setDelay(300);
    controller_->run();
  }
  void TearDown() override {
    controller_->stop();
    runUntil([&] { return !controller_->sessionRunning(); }, 2s);
    controller_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path database() const { return folder_ / "core.db"; }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return testing::runMainQueueUntil(loop_, done, timeout);
  }

  // Runs the main queue while `script` plays the server on the next connection.
  void session(const std::function<void(RawConnection&)>& script,
               std::chrono::milliseconds acceptWithin = 5s) {
    auto peer = std::async(std::launch::async, [&] {
      RawConnection connection = listener_.accept(acceptWithin);
      ASSERT_TRUE(connection.isOpen()) << "the client never connected";
      script(connection);
    });
    // As long as the script may wait for a line: the main queue must run while it waits.
    EXPECT_TRUE(runUntil([&] { return peer.wait_for(0s) == std::future_status::ready; }, 90s));
    peer.get();
    runUntil([&] { return !controller_->sessionRunning(); }, 8s);
  }

  // Finds and resolves the service, which starts the first session.
  void resolve() {
    browser_->delegate->serviceFound("central");
    browser_->delegate->serviceResolved("central", {loopbackAddress(listener_.port())});
  }
  void tick() { controller_->syncHandler(); }

  void addJob(const std::string& document, const std::string& billingId) {
    db::Connection db(database());
    db::Statement insert(db,
                         "INSERT INTO job (page_count, page_size_width, document_name, "
                         "job_time_stamp, billing_id) VALUES (2, 595.0, ?1, "
                         "'2015-03-01 09:00:00 +0000', ?2);");
    insert.bindText(1, document).bindText(2, billingId);
    ASSERT_TRUE(insert.run());
  }
  std::vector<std::string> column(const std::string& sql) {
    db::Connection db(database());
    db::Statement select(db, sql);
    std::vector<std::string> values;
    while (select.step() == db::Statement::Step::Row) values.push_back(select.columnText(0));
    return values;
  }
  std::vector<std::string> localIds() { return column("SELECT txt FROM ids ORDER BY txt;"); }
  std::vector<std::string> localDocuments() {
    return column("SELECT document_name FROM job ORDER BY id;");
  }

  static std::string record(const std::string& document, const std::string& billingId) {
    return "put_job cups_job_id=,page_count=2,copy_count=,page_size_height=,"
           "page_size_width=595.0,colour=,job_time_stamp=2015-03-01 09:00:00 +0000,duplex=0,"
           "device_uri=,media=,media_type=,device_name=,"
           "document_name=" +
           document + ",login_name=,host_name=,app_name=,billing_id=" + billingId + "\n";
  }

  dispatch::RunLoop loop_;
  std::filesystem::path folder_;
  std::shared_ptr<FakeBrowser::Calls> browser_ = std::make_shared<FakeBrowser::Calls>();
  testing::RecordingLog log_;
  std::chrono::system_clock::time_point now_ = utc(12, 0, 0, 500);
  std::shared_ptr<SyncController> controller_;
  RawListener listener_;
};

// The interval comes from a number in the user's file: any number must give a timer that ticks.
TEST_F(SyncControllerTest, ClampsItsInterval) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  constexpr double kDay = 86400;
  const struct {
    double given, used;
  } cases[] = {{0, 150},
               {5, 20},
               {-3, 20},
               {20, 20},
               {300, 300},
               {20.5, 20.5},
               {kDay, kDay},
               {kDay + 1, kDay},
               {9.3e9, kDay},  // beyond the timer's nanoseconds
               {1e300, kDay},
               {std::numeric_limits<double>::max(), kDay},
               {kInfinity, 150},
               {-kInfinity, 150},
               {std::numeric_limits<double>::quiet_NaN(), 150},
               {-std::numeric_limits<double>::quiet_NaN(), 150}};
  browser_->delegate->serviceFound("central");
  browser_->delegate->serviceResolved("central", {});  // each change reschedules the timer
  for (const auto& c : cases) {
    controller_->setDelay(c.given);
    EXPECT_EQ(controller_->delay(), c.used) << c.given;
    EXPECT_TRUE(controller_->timerRunning()) << c.given;
  }
}

TEST_F(SyncControllerTest, FindsOnlyItsServiceByExactName) {
  EXPECT_EQ(browser_->type, "_quirepadserver._tcp.");
  EXPECT_EQ(browser_->domain, "local.");
  browser_->delegate->serviceFound("Central");
  browser_->delegate->serviceFound("central-2");
  EXPECT_TRUE(browser_->resolves.empty());
  browser_->delegate->serviceFound("central");
  ASSERT_EQ(browser_->resolves.size(), 1u);
  EXPECT_EQ(browser_->resolves[0].first, "central");
  EXPECT_EQ(browser_->resolves[0].second, 5000ms);
  browser_->delegate->serviceNotResolved("central");
  EXPECT_EQ(log_.count("Did not resolve"), 1u);
  EXPECT_FALSE(controller_->timerRunning());
}

// Three rows go up oldest first, each after the "Okay" for the one before and each deleted only
// once accepted; the list replaces the local one; then "BYE".
TEST_F(SyncControllerTest, UploadsRowsOldestFirstAndDeletesEachAfterOkay) {
  addJob("first,one", "a=1");
  addJob("second\nline\r", "");
  addJob("third", "c");
  {
    db::Connection db(database());
    ASSERT_TRUE(db.exec("INSERT INTO ids (txt) VALUES ('old');"));
  }
  resolve();
  EXPECT_TRUE(controller_->timerRunning());
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "get_ids\n");  // the first session always asks
    server.send("a&#44;b,c&#61;d,a&#44;b\n");
    const std::string expected[] = {record("first&#44;one", "a&#61;1"), record("second line ", ""),
                                    record("third", "c")};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(server.readLines(), expected[i]);
      EXPECT_EQ(localDocuments().size(), 3 - i) << "deleted before the server accepted it";
      server.send("Okay\n");
    }
    EXPECT_EQ(server.readLines(), "BYE\n");
    EXPECT_TRUE(server.waitClosed(5s));
  });
  EXPECT_TRUE(localDocuments().empty());
  EXPECT_EQ(localIds(), (std::vector<std::string>{"a,b", "c=d"}));
}

TEST_F(SyncControllerTest, StopsAtAnErrorKeepingTheRowForTheNextSession) {
  addJob("refused", "x");
  addJob("later", "y");
  resolve();
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "get_ids\n");
    server.send("\n");  // an empty list leaves one empty ID
    EXPECT_EQ(server.readLines(), record("refused", "x"));
    server.send("Error\n");
    EXPECT_TRUE(server.waitClosed(5s));
    EXPECT_EQ(server.leftover(), "") << "nothing may follow an error";
  });
  EXPECT_EQ(localDocuments(), (std::vector<std::string>{"refused", "later"}));
  EXPECT_EQ(localIds(), std::vector<std::string>{""});

  tick();
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    server.send("2015-03-01 09:00:00 +0000\n");  // older than the last request: no list
    EXPECT_EQ(server.readLines(), record("refused", "x"));
    server.send("Okay\n");
    EXPECT_EQ(server.readLines(), record("later", "y"));
    server.send("Okay\n");
    EXPECT_EQ(server.readLines(), "BYE\n");
  });
  EXPECT_TRUE(localDocuments().empty());
}

// A server that closes right after its "Okay" ends the session while the next upload step still
// waits on the main queue; a tick in between starts a new session, which must not inherit that
// step: the new session opens with its own request, and every row goes up once.
TEST_F(SyncControllerTest, AStepLeftFromAClosedSessionDoesNotRunInTheNext) {
  addJob("first", "1");
  addJob("second", "2");
  addJob("third", "3");
  resolve();
  auto first = std::async(std::launch::async, [&] {
    RawConnection server = listener_.accept();
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "get_ids\n");
    server.send("x\n");
    EXPECT_EQ(server.readLines(), record("first", "1"));
    return server;
  });
  ASSERT_TRUE(runUntil([&] { return first.wait_for(0s) == std::future_status::ready; }));
  RawConnection server = first.get();
  // The main queue stands still until session() runs it: the "Okay", the close and then the tick
  // wait there in this order, and the step that the "Okay" queues comes after all three.
  server.send("Okay\n");
  server.shutdownWrite();
  ASSERT_TRUE(server.waitClosed(5s));
  dispatch::mainQueue()->async([&] { tick(); });
  // The next server answers whatever comes, so that a step sent twice or out of turn shows.
  std::vector<std::string> received;
  session([&](RawConnection& next) {
    while (const auto line = next.readLines()) {
      received.push_back(*line);
      if (*line == "BYE\n") break;
      next.send(*line == "get_ids_timestamp\n" ? "2015-03-01 09:00:00 +0000\n" : "Okay\n");
    }
  });
  EXPECT_EQ(received, (std::vector<std::string>{"get_ids_timestamp\n", record("second", "2"),
                                                record("third", "3"), "BYE\n"}));
  EXPECT_TRUE(localDocuments().empty());
}

// Whether a session asks for the list, given the server's change time in either form and the
// client's clock; a failed import leaves the old list and asks again next time.
TEST_F(SyncControllerTest, AsksForTheListOnlyWhenItChangedSinceTheLastRequest) {
  const struct {
    std::string stamp;
    std::chrono::system_clock::time_point now;
    bool asks;
    bool databaseLocked = false;
  } sessions[] = {
      {"00:00:00 16/07/1981 +0000", utc(12, 0, 0, 500), true},  // first session: always
      {"2020-01-01 11:59:59 +0000", utc(12, 0, 5), false},
      {"2020-01-01 12:00:00 +0000", utc(12, 0, 5), true},    // equal to the last request
      {"13:00:00 01/01/2020 +0100", utc(12, 30, 0), false},  // 12:00 UTC < 12:00:05
      {"00:00:00 16/07/1981 +0000", utc(12, 30, 0), false},
      {"2020-01-01 12:10:00 +0000", utc(13, 0, 0), true, true},  // import fails
      {"2020-01-01 12:10:00 +0000", utc(13, 0, 0), true},        // so it asks again
      {"2020-01-01 12:10:00 +0000", utc(13, 0, 0), false},
      {"not a date", utc(13, 0, 0), false},
      // Years beyond the nanosecond clock's range are still compared as the dates they are.
      {"2300-01-01 00:00:00 +0000", utc(13, 0, 0), true},
      {"1500-01-01 00:00:00 +0000", utc(13, 0, 0), false},
  };
  int n = 0;
  for (const auto& s : sessions) {
    SCOPED_TRACE("session " + std::to_string(n) + " " + s.stamp);
    now_ = s.now;
    std::optional<db::Connection> console;
    if (s.databaseLocked) {
      console.emplace(database());
      ASSERT_TRUE(console->exec("BEGIN EXCLUSIVE;"));
    }
    ::testing::internal::CaptureStderr();
    n++ == 0 ? resolve() : tick();
    session([&](RawConnection& server) {
      EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
      server.send(s.stamp + "\n");
      if (s.asks) {
        EXPECT_EQ(server.readLines(), "get_ids\n");
        server.send("id" + std::to_string(n) + "\n");
      }
      EXPECT_EQ(server.readLines(), "BYE\n");
    });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("Import error: ") != std::string::npos, s.databaseLocked) << errors;
    if (console) {
      ASSERT_TRUE(console->exec("ROLLBACK;"));
    }
  }
  EXPECT_EQ(localIds(), std::vector<std::string>{"id10"});
}

// A site's list may hold hundreds of thousands of IDs: they are stored off the main queue, which
// goes on serving meanwhile, and the session's uploads follow once the list is stored.
TEST_F(SyncControllerTest, StoresALongListWithoutHoldingUpTheMainQueue) {
  // The sanitizer builds store rows several times (address) or a hundred times (thread) slower.
  constexpr int kIds = testing::kSlowDatabaseAllocator   ? 2'000
                       : testing::kUnderAddressSanitizer ? 20'000
                                                         : 200'000;
  std::string list;
  for (int i = 0; i < kIds; ++i) (list += i ? "," : "") += "id" + std::to_string(i);
  {
    db::Connection db(database());
    ASSERT_TRUE(db.exec("INSERT INTO ids (txt) VALUES ('id7'), ('gone');"));
  }
  addJob("waiting", "w");
  testing::MainQueueStall stall;
  resolve();
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "get_ids\n");
    server.send(list + "\n");
    EXPECT_EQ(server.readLines(1, 60s), record("waiting", "w"));
    server.send("Okay\n");
    EXPECT_EQ(server.readLines(), "BYE\n");
  });
  EXPECT_LT(stall.longest(), 300ms);
  const std::vector<std::string> ids = localIds();
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kIds));
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_TRUE(std::binary_search(ids.begin(), ids.end(), "id7"));
  EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), "gone"));
  EXPECT_EQ(column("SELECT id FROM ids WHERE txt = 'id7';"), std::vector<std::string>{"1"})
      << "an ID both lists hold keeps its row";
  EXPECT_TRUE(localDocuments().empty());
}

// Whatever answers at the service found by DNS-SD may send any list, with any change time: a list
// past the bound or not text is refused and IDs holding control characters are left out, each
// logged; and a change time ahead of the client's clock has the list asked for once per change
// time, not at every session.
TEST_F(SyncControllerTest, ListsFromAHostileServerAreBoundedAndAskedForOncePerChange) {
  const std::string tooMany = [] {
    std::string list = "a";
    for (std::size_t i = 0; i < kMaxListIds; ++i) list += ",a";
    return list;
  }();
  const struct {
    std::string stamp;
    std::chrono::system_clock::time_point now;
    std::optional<std::string> list;  // sent when asked; nothing: not asked
    std::vector<std::string> ids;     // afterwards
    std::string logged;
  } sessions[] = {
      {"2099-01-01 00:00:00 +0000", utc(12, 0, 0), "a,b", {"a", "b"}, ""},
      {"2099-01-01 00:00:00 +0000", utc(12, 5, 0), std::nullopt, {"a", "b"}, ""},
      {"2099-01-01 00:00:01 +0000",
       utc(12, 10, 0),
       tooMany,
       {"a", "b"},
       "Refused the server's billing-ID list: 1000001 IDs, more than 1000000"},
      {"2099-01-01 00:00:01 +0000", utc(12, 15, 0), std::nullopt, {"a", "b"}, ""},
      {"2099-01-01 00:00:02 +0000",
       utc(12, 20, 0),
       "c,d\x01e,f\x7f,g\xc2\x85h,i\xc2\xa0j",
       {"c", "i\xc2\xa0j"},
       "Left out 3 billing IDs of the server's list that hold control characters"},
      {"2020-01-01 12:00:00 +0000", utc(12, 25, 0), std::nullopt, {"c", "i\xc2\xa0j"}, ""},
      {"2020-01-01 12:30:00 +0000",
       utc(13, 0, 0),
       "k,\xff",
       {"c", "i\xc2\xa0j"},
       "Refused the server's billing-ID list: it is not UTF-8 text"},
      {"2020-01-01 12:30:00 +0000", utc(13, 5, 0), std::nullopt, {"c", "i\xc2\xa0j"}, ""},
  };
  int n = 0;
  for (const auto& s : sessions) {
    SCOPED_TRACE("session " + std::to_string(n) + " " + s.stamp);
    now_ = s.now;
    const std::size_t loggedBefore = s.logged.empty() ? 0 : log_.count(s.logged);
    n++ == 0 ? resolve() : tick();
    session([&](RawConnection& server) {
      EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
      server.send(s.stamp + "\n");
      if (s.list) {
        EXPECT_EQ(server.readLines(), "get_ids\n");
        server.send(*s.list + "\n");
      }
      EXPECT_EQ(server.readLines(1, 20s), "BYE\n");
    });
    EXPECT_EQ(localIds(), s.ids);
    if (!s.logged.empty()) {
      EXPECT_EQ(log_.count(s.logged), loggedBefore + 1) << ::testing::PrintToString(log_.lines());
    }
  }
}

// Stopping the client (the agent quits, or its server changes) ends a list import at its next
// transaction, not once the whole list is stored.
TEST_F(SyncControllerTest, StopEndsAnImportPromptly) {
  std::string list;
  for (int i = 0; i < 500'000; ++i) (list += i ? "," : "") += "id" + std::to_string(i);
  resolve();
  auto sent = std::async(std::launch::async, [&] {
    RawConnection server = listener_.accept();
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "get_ids\n");
    server.send(list + "\n");
    return server;
  });
  ASSERT_TRUE(runUntil([&] { return sent.wait_for(0s) == std::future_status::ready; }));
  RawConnection server = sent.get();
  ASSERT_TRUE(runUntil([&] { return controller_->importing(); }));
  const auto stopped = std::chrono::steady_clock::now();
  controller_->stop();
  EXPECT_TRUE(runUntil([&] { return !controller_->importing(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
  EXPECT_TRUE(server.waitClosed(5s));
  EXPECT_LT(localIds().size(), 500'000u);
}

TEST_F(SyncControllerTest, AReplyThatNeverComesEndsTheSessionAndKeepsTheRows) {
  addJob("waiting", "w");
  resolve();
  const auto start = std::chrono::steady_clock::now();
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    EXPECT_TRUE(server.waitClosed(10s)) << "the client waits 5 s for a reply";
  });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_FALSE(controller_->sessionRunning());
  EXPECT_EQ(localDocuments(), std::vector<std::string>{"waiting"});
}

// Whatever answers at the service found by DNS-SD may be hostile: a reply that never ends must
// end the session long before it has cost the agent much memory.
TEST_F(SyncControllerTest, AnEndlessReplyEndsTheSessionAndKeepsTheRows) {
  addJob("waiting", "w");
  resolve();
  std::size_t sent = 0;
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    const std::string chunk(64 * 1024, 'x');
    constexpr std::size_t kGiveUp = 512u * 1024 * 1024;
    while (sent < kGiveUp && server.send(chunk)) sent += chunk.size();
  });
  // What the socket buffers of both ends hold, and the reply's limit, are far below this.
  EXPECT_LT(sent, 32u * 1024 * 1024);
  EXPECT_FALSE(controller_->sessionRunning());
  EXPECT_EQ(localDocuments(), std::vector<std::string>{"waiting"});
  EXPECT_EQ(log_.count("The server's reply was too long"), 1u);
}

TEST_F(SyncControllerTest, RunsOneSessionAtATime) {
  resolve();
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    std::promise<void> ticked;
    dispatch::mainQueue()->async([&] {
      tick();  // a tick while the session runs
      ticked.set_value();
    });
    ticked.get_future().wait();
    EXPECT_FALSE(listener_.accept(500ms).isOpen()) << "a second session started";
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "get_ids\n");
    server.send("x\n");
    EXPECT_EQ(server.readLines(), "BYE\n");
  });
}

// The service may resolve to several addresses, not all of them reachable from here: a session
// moves on from one that refuses and, once the session's time-out has passed, from one that never
// answers, and it ends when none is left.
TEST_F(SyncControllerTest, TriesTheResolvedAddressesInTurnUntilOneConnects) {
  const UnreachablePort refusing(UnreachablePort::Refusing), silent(UnreachablePort::Silent);
  ASSERT_TRUE(refusing.ok() && silent.ok());
  browser_->delegate->serviceFound("central");
  browser_->delegate->serviceResolved("central", {refusing.address()});
  EXPECT_TRUE(runUntil([&] { return !controller_->sessionRunning(); }));

  browser_->delegate->serviceResolved(
      "central", {refusing.address(), silent.address(), loopbackAddress(listener_.port())});
  session(
      [&](RawConnection& server) {
        EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
        server.send("2015-03-01 09:00:00 +0000\n");
        EXPECT_EQ(server.readLines(), "get_ids\n");
        server.send("x\n");
        EXPECT_EQ(server.readLines(), "BYE\n");
      },
      15s);  // the silent address holds the session up for the time-out first
  EXPECT_EQ(localIds(), std::vector<std::string>{"x"});
}

TEST_F(SyncControllerTest, FollowsTheServiceAsItGoesAndComes) {
  browser_->delegate->serviceFound("central");
  browser_->delegate->serviceResolved("central", {});  // no address to try
  EXPECT_TRUE(controller_->timerRunning());
  EXPECT_FALSE(controller_->sessionRunning());

  browser_->delegate->serviceResolved("central", {loopbackAddress(listener_.port())});
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    // The service goes away mid-session: the timer stops, the session runs to its end.
    std::promise<void> removed;
    dispatch::mainQueue()->async([&] {
      browser_->delegate->serviceRemoved("central");
      removed.set_value();
    });
    removed.get_future().wait();
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "get_ids\n");
    server.send("x\n");
    EXPECT_EQ(server.readLines(), "BYE\n");
  });
  EXPECT_FALSE(controller_->timerRunning());
  EXPECT_EQ(localIds(), std::vector<std::string>{"x"});

  resolve();  // back again: a session at once
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    server.send("2015-03-01 09:00:00 +0000\n");
    EXPECT_EQ(server.readLines(), "BYE\n");
  });
  EXPECT_TRUE(controller_->timerRunning());
}

TEST_F(SyncControllerTest, StopEndsTheSessionAndTheBrowsing) {
  resolve();
  session([&](RawConnection& server) {
    EXPECT_EQ(server.readLines(), "get_ids_timestamp\n");
    dispatch::mainQueue()->async([&] { controller_->stop(); });
    EXPECT_TRUE(server.waitClosed(5s));
  });
  EXPECT_EQ(browser_->stops, 1);
  EXPECT_FALSE(controller_->timerRunning());
}

}  // namespace
}  // namespace qp::agent
