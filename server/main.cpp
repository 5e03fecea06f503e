// quirepadserver [port]: the central sync server.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/database/connection.h"
#include "common/database/schema.h"
#include "common/descriptor_limit.h"
#include "common/dnssd/avahi_publisher.h"
#include "common/paths.h"
#include "common/system_log.h"
#include "dispatch/main_queue.h"
#include "dispatch/source.h"
#include "server/central_files.h"
#include "server/central_store.h"
#include "server/job_fingerprint.h"
#include "server/port_argument.h"
#include "server/server.h"

namespace {

// The system log, echoed to standard error while the server starts, so that whoever started it
// learns the port it chose (or why it has none) wherever its output goes, and for as long as it
// runs when that is a terminal.
class ServerLog final : public qp::SystemLog {
 public:
  void log(Level level, std::string_view message) override {
    syslog_.log(level, message);
    if (starting_ || terminal_)
      std::fprintf(stderr, "quirepadserver: %.*s\n", int(message.size()), message.data());
  }
  void started() { starting_ = false; }

 private:
  qp::Syslog syslog_{"quirepadserver"};
  const bool terminal_ = isatty(STDERR_FILENO) != 0;
  std::atomic<bool> starting_{true};  // the DNS-SD thread logs too
};

// Tests run the program against a folder of their own.
qp::Paths paths() {
  const char* root = std::getenv("QP_TEST_ROOT");
  return qp::Paths(root && *root ? root : "/");
}

}  // namespace

int main(int argc, char** argv) {
  const qp::server::PortChoice choice = qp::server::portFromArguments(argc, argv, stdout, stderr);
  if (choice.exitStatus) return *choice.exitStatus;
  ServerLog log;
  qp::raiseDescriptorLimit(log);
  const qp::Paths where = paths();

  qp::server::CentralFiles files(where.centralFolder(), QP_CENTRAL_GROUP, log);
  files.prepareFolder();
  {
    qp::db::Connection db(where.centralDatabase());
    if (db.isOpen()) {
      qp::db::createTablesIfMissing(db.handle());
      qp::server::prepareJobFingerprints(db);
    } else {
      std::fprintf(stderr, "Can't open database: %s\n", db.openError().c_str());
    }
  }
  files.restrictDatabase(where.centralDatabase());

  // Signal sources block their signals in this thread; every thread started later inherits that,
  // so they come before the DNS-SD thread and the queues' workers.
  dispatch::RunLoop loop;
  auto sigint = dispatch::SignalSource::make(SIGINT, dispatch::mainQueue());
  auto sigterm = dispatch::SignalSource::make(SIGTERM, dispatch::mainQueue());

  qp::dnssd::AvahiPublisher publisher(log);
  qp::server::CentralStore store(where.centralDatabase());
  auto server = std::make_shared<qp::server::Server>(store, publisher, log);
  server->setPort(choice.port);
  server->applicationDidFinishLaunching();
  log.started();

  // The first signal stops the server in order; a second one while it stops changes nothing.
  bool stopping = false;
  auto stopOn = [&](int signo) {
    return [&, signo] {
      if (stopping) return;
      stopping = true;
      server->applicationWillTerminate();
      dispatch::after(std::chrono::milliseconds(100), dispatch::mainQueue(), [&, signo] {
        sigint->cancel();
        sigterm->cancel();
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        signal(signo, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        loop.stop();
      });
    };
  };
  sigint->setEventHandler(stopOn(SIGINT));
  sigterm->setEventHandler(stopOn(SIGTERM));
  sigint->resume();
  sigterm->resume();

  loop.run();
  return 0;
}
