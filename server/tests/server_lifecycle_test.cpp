// Starting and stopping the server program: its port argument, its files, and the ordered stop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/database/connection.h"
#include "common/database/schema.h"
#include "server/tests/server_process.h"
#include "testing/raw_connection.h"

namespace qp::testing {
namespace {

using namespace std::chrono_literals;

// Whether this machine can listen on IPv6 at all (a host with IPv6 disabled listens on IPv4 alone).
bool ipv6Available() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
  ::close(fd);
  return bound;
}

TEST(ServerLifecycle, ChoosesItsPortFromTheArgumentsAndListensOnBothFamilies) {
  const struct {
    std::vector<std::string> arguments;
    std::uint16_t port;  // 0: one the system chooses
    bool usage;
  } cases[] = {
      {{}, 0, false},
      {{"0"}, 0, false},
      {{"1", "2"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    ServerProcess server(c.arguments);
    const std::uint16_t port = server.waitForPort();
    ASSERT_NE(port, 0) << server.standardError();
    if (c.port != 0) {
      EXPECT_EQ(port, c.port);
    }
    if (ipv6Available()) {
      EXPECT_EQ(server.listeningPorts6(), std::set<std::uint16_t>{port});
    }
    EXPECT_EQ(server.standardError().find("Usage: quirepadserver [port]\n") != std::string::npos,
              c.usage)
        << server.standardError();
    // Also where its output is no terminal, whoever started it learns the port.
    const std::string listening =
        "quirepadserver: Listening on port " + std::to_string(port) + "\n";
    EXPECT_TRUE(eventually([&] {
      return server.standardError().find(listening) != std::string::npos;
    })) << server.standardError();
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
}

TEST(ServerLifecycle, StopsInOrderOnEitherSignalWithAgentsConnected) {
  for (const int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    ServerProcess server;
    const std::uint16_t port = server.waitForPort();
    ASSERT_NE(port, 0);
    RawConnection first = RawConnection::connectTo(port);
    RawConnection second = RawConnection::connectTo(port);
    for (RawConnection* c : {&first, &second}) {
      ASSERT_TRUE(c->send("helo\n"));
      ASSERT_TRUE(c->readLines(2));
    }
    ::kill(server.pid(), signo);
    EXPECT_TRUE(first.waitClosed(5s));
    EXPECT_TRUE(second.waitClosed(5s));
    EXPECT_EQ(server.stop(0), 0);  // exits by itself with status 0
  }
}

TEST(ServerLifecycle, KeepsRunningWithoutAListenerWhenThePortIsTaken) {
  RawListener taken;
  ServerProcess server({std::to_string(taken.port())});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(server.running());
  EXPECT_TRUE(server.listeningPorts4().empty());
  EXPECT_TRUE(server.listeningPorts6().empty());
  EXPECT_NE(server.standardError().find("quirepadserver: Error in acceptOnPort:error: -> "),
            std::string::npos)
      << server.standardError();
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

// The central files belong to a group and are closed to everybody else, also when an earlier
// version left them open.
TEST(ServerLifecycle, GivesTheCentralFilesGroupModesOnEveryStart) {
  char pattern[] = "/tmp/qp-server-root.XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  const std::filesystem::path folder = root / "var/lib/quirePad";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  for (int start = 0; start < 2; ++start) {
    ServerProcess server({}, root);
    ASSERT_NE(server.waitForPort(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    ASSERT_EQ(::stat(server.database().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(server.stop(SIGTERM), 0);
    ::chmod(server.database().c_str(), 0666);
  }
  std::filesystem::remove_all(root);
}

// A database from before fingerprints, holding thousands of rows that share one host, CUPS job id
// and time stamp: at start they get their fingerprints (and the old index goes), so that a row
// uploaded again is found among them, and a new one is stored.
TEST(ServerLifecycle, FindsRowsOfADatabaseFromBeforeAmongRowsThatShareTheirKey) {
  constexpr int kStored = 5000;
  const auto record = [](const std::string& document) {
    return "host_name=h,cups_job_id=1,job_time_stamp=2015-03-01 09:00:00 +0000,page_count=2,"
           "document_name=" +
           document;
  };
  char pattern[] = "/tmp/qp-server-root.XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern);
  std::filesystem::create_directories(root / "var/lib/quirePad");
  {
    db::Connection db(root / "var/lib/quirePad/core.db");
    db::createTablesIfMissing(db.handle());
    ASSERT_TRUE(
        db.exec("BEGIN; CREATE INDEX job_upload ON job (host_name, cups_job_id, job_time_stamp);"));
    db::Statement insert(db,
                         "INSERT INTO job (host_name, cups_job_id, job_time_stamp, page_count, "
                         "document_name) VALUES ('h', 1, '2015-03-01 09:00:00 +0000', 2, ?1);");
    for (int n = 0; n < kStored; ++n) {
      insert.reset();
      insert.bindText(1, "doc" + std::to_string(n));
      ASSERT_TRUE(insert.run());
    }
    ASSERT_TRUE(db.exec("COMMIT;"));
  }
  ServerProcess server({}, root);
  const std::uint16_t port = server.waitForPort(30s);
  ASSERT_NE(port, 0) << server.standardError();
  const struct {
    std::string document;
    bool stored;
  } uploads[] = {
      {"doc0", false},     // the first stored
      {"doc4999", false},  // the last stored
      {"doc2500", false},  // one between
      {"new", true},       // a row of its own
      {"new", false},      // stored a moment ago
      {"doc", true},       // a row of its own
  };
  RawConnection agent = RawConnection::connectTo(port);
  int expected = kStored;
  for (const auto& upload : uploads) {
    SCOPED_TRACE(upload.document);
    ASSERT_TRUE(agent.send("put_job " + record(upload.document) + "\n"));
    EXPECT_EQ(agent.readLines(), "Okay\n");
    expected += upload.stored ? 1 : 0;
  }
  agent.close();
  EXPECT_EQ(server.stop(SIGTERM), 0);
  db::Connection db(server.database());
  db::Statement counts(db,
                       "SELECT (SELECT count(*) FROM job), (SELECT count(*) FROM job_fingerprint), "
                       "(SELECT count(*) FROM sqlite_master WHERE name = 'job_upload');");
  ASSERT_EQ(counts.step(), db::Statement::Step::Row);
  EXPECT_EQ(counts.columnInt(0), expected);
  EXPECT_EQ(counts.columnInt(1), expected);
  EXPECT_EQ(counts.columnInt(2), 0);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qp::testing
