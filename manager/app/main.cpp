// quirePad Manager: wires the console's controller to its window and the platform.
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/paths.h"
#include "common/preferences/preferences_store.h"
#include "common/preferences/property_list.h"
#include "common/program_arguments.h"
#include "common/qt/qt_main_queue_driver.h"
#include "common/system_log.h"
#include "dispatch/source.h"
#include "manager/app/logic/my_controller.h"
#include "manager/app/logic/window_layout.h"
#include "manager/app/ui/main_window.h"
#include "manager/core/manager_preferences.h"

namespace {

// Usage analytics and crash reports never leave the machine.
class NoAnalytics final : public qp::manager::UsageAnalytics {
 public:
  void contentView(const std::string&, const std::string&, const std::string&) override {}
};

// Updates come from the system's package manager: the server's updater has nothing to do.
void checkServerForUpdates() {}

// Asks the agent to run its own update check.
void postAgentUpdateCheck() {
  QDBusMessage signal =
      QDBusMessage::createSignal("/com/k7foundry/folioware/quirePad",
                                 "com.k7foundry.folioware.quirePad", "kQPGlobalDoCheckForUpdates");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) bus.send(signal);
}

// Any stored value counts as a server name, the empty text too.
std::optional<std::string> agentServerName(qp::PreferencesStore& agent) {
  agent.reload();
  const auto value = agent.value("serverName");
  if (!value) return std::nullopt;
  if (const std::string* text = value->asString()) return *text;
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // Logout and shutdown end the console with SIGTERM (SIGHUP when its terminal goes): each of
  // these ends it as Quit does, with the termination steps. Signal sources block their signals
  // in this thread, and must do so before Qt starts threads.
  std::vector<std::shared_ptr<dispatch::SignalSource>> endings;
  for (int signo : {SIGTERM, SIGINT, SIGHUP})
    endings.push_back(dispatch::SignalSource::make(signo, dispatch::mainQueue()));

  // The web view's sandbox cannot start as root (CI runs as root).
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  // Qt has taken its own options out of argv, but leaves the web engine's, which follow
  // "--webEngineArgs". The program itself takes none.
  const int ownArguments =
      static_cast<int>(std::find(argv, argv + argc, std::string_view("--webEngineArgs")) - argv);
  if (const auto status = qp::refuseArguments(ownArguments, argv, "[Qt options]")) return *status;
  // No display name: Qt would append it to every window's title, which already names the
  // program where it should.
  QApplication::setApplicationName("quirePad Manager");
  QApplication::setApplicationVersion("1.0");
  QApplication::setWindowIcon(QIcon(":/icons/app.svg"));
  qp::QtMainQueueDriver driver;
  driver.install();
  for (const auto& source : endings) {
    source->setEventHandler([] { QApplication::quit(); });
    source->resume();
  }

  const qp::Paths& paths = qp::Paths::system();
  // Set aside before the store reads it, so that the first write does not replace it unseen.
  const std::optional<std::filesystem::path> unreadablePreferences =
      qp::setAsideUnreadablePreferences(paths.userPreferencesFile(qp::kManagerDomain));
  qp::PreferencesStore managerStore{std::string(qp::kManagerDomain)};
  qp::PreferencesStore agentStore{std::string(qp::kAgentDomain)};
  qp::manager::StoredManagerPreferences preferences(managerStore);
  qp::manager::WindowLayoutStore layout(managerStore);
  qp::Syslog log("quirePad Manager");
  qp::manager::SystemClock clock;
  qp::manager::SystemTimeZone zone;
  NoAnalytics analytics;

  qp::manager::MyController controller(
      qp::manager::ConsoleEnvironment{{paths.centralFolder(), paths.centralDatabase(),
                                       paths.userDataFolder(), paths.userDatabase()},
                                      preferences,
                                      [&agentStore] { return agentServerName(agentStore); },
                                      log,
                                      clock,
                                      zone,
                                      analytics});

  QTemporaryDir dragFolder(QDir::tempPath() + "/quirePad-Manager-XXXXXX");
  std::error_code missing;
  const bool serverInstalled = std::filesystem::exists(paths.serverProgram(), missing);
  ConsoleMainWindow window(
      controller, ConsoleServices{serverInstalled ? std::function<void()>(checkServerForUpdates)
                                                  : std::function<void()>(postAgentUpdateCheck),
                                  dragFolder.path().toStdString(), layout, log});
  controller.awakeFromNib(window);
  if (unreadablePreferences) controller.preferencesSetAside(*unreadablePreferences);
  QObject::connect(&app, &QApplication::aboutToQuit,
                   [&] { controller.applicationWillTerminate(); });
  return app.exec();
}
