// The whole road through the private avahi-daemon: the server program publishes itself, the
// agent's sync client finds it by name, uploads the user's jobs and takes the site's ID list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "agent/sync/sync_controller.h"
#include "common/database/schema.h"
#include "common/dnssd/avahi_browser.h"
#include "server/tests/server_process.h"
#include "testing/recording_log.h"
#include "testing/run_main_queue.h"
#include "testing/services.h"

namespace qp::testing {
namespace {

using namespace std::chrono_literals;

// The name under which the service on `port` is published, as a browser finds it. A name that
// does not resolve to the port, or not at all, is resolved again: a server of an earlier run may
// have published under the same name moments before, and its records linger in the daemon.
class NameOfPort final : public dnssd::ServiceBrowserDelegate {
 public:
  NameOfPort(dnssd::ServiceBrowser& browser, std::uint16_t port) : browser_(browser), port_(port) {}
  void serviceFound(const std::string& name) override { browser_.resolve(name, 5s); }
  void serviceRemoved(const std::string&) override {}
  void serviceNotResolved(const std::string& name) override { resolveAgain(name); }
  void serviceResolved(const std::string& name,
                       const std::vector<dnssd::SocketAddress>& addresses) override {
    for (const auto& address : addresses) {
      sockaddr_in in{};
      if (address.size() != sizeof in) continue;
      std::memcpy(&in, address.data(), sizeof in);
      if (ntohs(in.sin_port) == port_) {
        std::lock_guard lock(mutex_);
        name_ = name;
        return;
      }
    }
    resolveAgain(name);
  }
  std::string name() {
    std::lock_guard lock(mutex_);
    return name_;
  }

 private:
  void resolveAgain(const std::string& name) {
    std::this_thread::sleep_for(100ms);  // on the browser's queue, a test's own
    browser_.resolve(name, 5s);
  }

  dnssd::ServiceBrowser& browser_;
  std::uint16_t port_;
  std::mutex mutex_;
  std::string name_;
};

// Waits for a writer (the client stores the list in transactions of its own), rather than reading
// a busy file as empty.
std::vector<std::string> texts(const std::filesystem::path& file, const char* sql) {
  db::Connection db(file);
  db.setBusyTimeout(5s);
  db::Statement select(db, sql);
  std::vector<std::string> values;
  while (select.step() == db::Statement::Step::Row) values.push_back(select.columnText(0));
  return values;
}

TEST(SyncEndToEnd, TheClientFindsThePublishedServerByNameAndUploads) {
  QP_REQUIRE_DNSSD();
  dispatch::RunLoop loop;
  RecordingLog log;
  ServerProcess server({}, {}, /*dnssd=*/true);
  const std::uint16_t port = server.waitForPort();
  ASSERT_NE(port, 0) << server.standardError();
  {
    db::Connection central(server.database());
    ASSERT_TRUE(central.exec("INSERT INTO ids (txt) VALUES ('site-1'), ('site,2');"));
  }

  dnssd::AvahiBrowser finder(log, dispatch::makeSerialQueue("finder"));
  NameOfPort published(finder, port);
  finder.browse("_quirepadserver._tcp.", "local.", &published);
  ASSERT_TRUE(runMainQueueUntil(
      loop, [&] { return !published.name().empty(); }, 15s));
  finder.stop();

  const std::filesystem::path user = server.root() / "user.db";
  {
    db::Connection db(user);
    db::createTablesIfMissing(db.handle());
    ASSERT_TRUE(db.exec(
        "INSERT INTO ids (txt) VALUES ('local only');"
        "INSERT INTO job (document_name, page_count, billing_id) VALUES ('one', 1, 'site-1'),"
        " ('two, with comma', 2, 'site,2'), ('three', 3, NULL);"));
  }
  auto client = agent::SyncController::syncController(
      user, std::make_unique<dnssd::AvahiBrowser>(log, dispatch::mainQueue()), log);
  client->setServiceName(published.name());
  client->setServiceDomain("local.");
  client->setDelay(20);
  client->run();
  EXPECT_TRUE(runMainQueueUntil(
      loop, [&] { return texts(user, "SELECT id FROM job;").empty(); }, 20s));
  client->stop();
  runMainQueueUntil(
      loop, [&] { return !client->sessionRunning(); }, 5s);

  EXPECT_EQ(texts(server.database(),
                  "SELECT document_name || '|' || page_count || '|' || "
                  "ifnull(billing_id, 'NULL') FROM job ORDER BY id;"),
            (std::vector<std::string>{"one|1|site-1", "two, with comma|2|site,2", "three|3|"}));
  EXPECT_EQ(texts(user, "SELECT txt FROM ids ORDER BY txt;"),
            (std::vector<std::string>{"site,2", "site-1"}));
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace qp::testing
