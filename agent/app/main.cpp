// The agent: one per user session, a tray icon, the filter socket and the job table.
#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>
#include <csignal>

#include "agent/app/agent_controller.h"
#include "agent/core/dispatch_scheduler.h"
#include "agent/core/store_agent_preferences.h"
#include "agent/cups/libcups_client.h"
#include "agent/ui/qt_dialogs.h"
#include "common/descriptor_limit.h"
#include "common/paths.h"
#include "common/program_arguments.h"
#include "common/qt/qt_main_queue_driver.h"
#include "dispatch/source.h"

int main(int argc, char** argv) {
  // Signal sources block their signals in this thread, and must do so before Qt starts threads.
  // A session that ends stops its programs with one of these.
  auto terminate = dispatch::SignalSource::make(SIGTERM, dispatch::mainQueue());
  auto interrupt = dispatch::SignalSource::make(SIGINT, dispatch::mainQueue());
  auto hangUp = dispatch::SignalSource::make(SIGHUP, dispatch::mainQueue());

  QApplication app(argc, argv);
  // Qt has taken its own options out of argv; the program itself takes none.
  if (const auto status = qp::refuseArguments(argc, argv, "[Qt options]")) return *status;
  QApplication::setApplicationName("quirePad");
  QApplication::setApplicationVersion(QP_AGENT_VERSION);
  // A tray program: closing its last window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  qp::QtMainQueueDriver driver;
  driver.install();
  for (const auto& source : {terminate, interrupt, hangUp}) {
    source->setEventHandler([] { QApplication::quit(); });
    source->resume();
  }

  qp::Syslog log("quirePad");
  qp::raiseDescriptorLimit(log);
  const qp::Paths& paths = qp::Paths::system();
  qp::PreferencesStore store{std::string(qp::kAgentDomain), paths};
  qp::agent::StoreAgentPreferences preferences(store);  // read at each notice
  qp::agent::QtBillingIdDialogs dialogs(paths.userDatabase());
  qp::agent::QtBatchNotice batchNotice(preferences);
  qp::agent::SystemClock clock;
  qp::agent::FreedesktopNotices notices;

  qp::agent::AgentController controller({
      .userDatabase = paths.userDatabase(),
      .socketPath = paths.agentSocket(qp::currentLoginName()).string(),
      .preferences = store,
      .syncClients = qp::agent::makeSyncClientFactory(paths.userDatabase(), log),
      .dialogs = dialogs,
      .batchNotice = batchNotice,
      .cups = std::make_shared<qp::agent::LibCupsClient>(),
      .scheduler = std::make_shared<qp::agent::DispatchScheduler>(),
      .clock = clock,
      .log = log,
      .notices = notices,
      .filterOptions = {},
      .version = QP_AGENT_VERSION,
      .launchManager = [] { return QProcess::startDetached("quirePad-Manager", {}); },
      .openPreferences =
          [&paths] {
            // The settings front end lies outside this system; it is opened as a file.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(
                (paths.root() / "usr/share/quirePad/PreferencePanes/quirePad.prefPane").string())));
          },
  });
  controller.start();
  QObject::connect(&app, &QCoreApplication::aboutToQuit,
                   [&controller] { controller.applicationWillTerminate(); });
  return QApplication::exec();
}
