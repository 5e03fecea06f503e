#include "agent/app/agent_controller.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>

#include "agent/filter/socket_path_check.h"
#include "dispatch/main_queue.h"
#include "dispatch/queue.h"

// The images live in a static library, whose resources register only when asked to.
static void registerResources() {
  Q_INIT_RESOURCE(agent);
}

namespace qp::agent {

AgentController::AgentController(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), prefs_(setup_.preferences) {
  registerResources();
  core_ = std::make_unique<quirePadController>(
      AgentPorts{prefs_, setup_.dialogs, setup_.batchNotice, notifications_, setup_.clock,
                 setup_.log, setup_.cups, setup_.scheduler},
      setup_.userDatabase);
  filterJobs_ = std::make_unique<ControllerFilterJobs>(*core_);
  filterServer_ = filter::FilterServer::make(*filterJobs_, dispatch::mainQueue(), setup_.log,
                                             setup_.filterOptions);
  statusMenu_.addAction(tr("Preferences…"), this, &AgentController::showPreferences);
  statusMenu_.addAction(tr("Open quirePad Manager"), this, &AgentController::runManager);
  statusMenu_.addAction(tr("Check for Updates…"), this, &AgentController::doCheckForUpdates);
  if (QCoreApplication* application = QCoreApplication::instance())
    application->installEventFilter(this);
}

AgentController::~AgentController() {
  // Closed before the job table goes, so that no job operation reaches it afterwards.
  filterServer_->close();
  stopSyncClient();
}

void AgentController::start() {
  if (!socketIsRunning_) {
    listenForTheFilter();  // a failure is reported; the rest still works
    socketIsRunning_ = true;
  }
  // The title item has no action: it only tells which version runs.
  QAction* title = new QAction(QStringLiteral("quirePad v%1").arg(setup_.version), &statusMenu_);
  statusMenu_.insertAction(statusMenu_.actions().value(0), title);
  if (!prefs_.hideStatusMenu()) activateStatusMenu();
  notifications_.observe(kGlobalPreferencesDidChange,
                         [this] { observeQPGlobalPreferencesDidChange(); });
  notifications_.observe(kGlobalDoCheckForUpdates, [this] { doCheckForUpdates(); });
  if (prefs_.serverName()) startSyncClient();
}

void AgentController::listenForTheFilter() {
  const uid_t self = ::geteuid();
  std::optional<filter::SocketPathProblem> problem =
      filter::checkSocketPath(setup_.socketPath, self);
  // Another user may take the path between the look and the listening, which then fails.
  if (!problem && !filterServer_->listen(setup_.socketPath))
    problem = filter::checkSocketPath(setup_.socketPath, self);
  if (!problem) return;
  const std::string text = filter::describe(*problem);
  setup_.log.error("ERROR: Error starting server: " + text);
  setup_.notices.show("quirePad cannot receive print jobs", text);
  // Under the title, which the menu gets next: no action, it only tells.
  QAction* item = new QAction(QString::fromStdString(filter::menuText(*problem)), &statusMenu_);
  item->setEnabled(false);
  statusMenu_.insertAction(statusMenu_.actions().value(0), item);
}

void AgentController::activateStatusMenu() {
  statusItem_ = std::make_unique<QSystemTrayIcon>(QIcon(":/quirePad-statusItem.png"));
  statusItem_->setToolTip(QStringLiteral("quirePad"));
  statusItem_->setContextMenu(&statusMenu_);
  statusItem_->show();
}

void AgentController::startSyncClient() {
  if (!setup_.syncClients) return;
  syncController_ = setup_.syncClients();
  if (!syncController_) return;
  syncServiceName_ = prefs_.serverName().value_or("");
  syncController_->setServiceName(syncServiceName_);
  if (auto domain = prefs_.serverDomain()) syncController_->setServiceDomain(*domain);
  syncController_->setDelay(prefs_.syncDelay());
  syncController_->run();
}

void AgentController::stopSyncClient() {
  if (!syncController_) return;
  syncController_->stop();
  syncController_.reset();
}

void AgentController::observeQPGlobalPreferencesDidChange() {
  setup_.preferences.reload();
  const auto name = prefs_.serverName();
  if (!name) {
    stopSyncClient();
  } else if (!syncController_) {
    startSyncClient();
  } else if (*name == syncServiceName_) {
    syncController_->setDelay(prefs_.syncDelay());
  } else {
    // The domain is not compared: it takes effect with the next change of name.
    stopSyncClient();
    startSyncClient();
  }
  applyStatusItemSetting();
}

void AgentController::applyStatusItemSetting() {
  const bool hide = prefs_.hideStatusMenu();
  if (!hide && !statusItem_) {
    activateStatusMenu();
  } else if (hide && statusItem_) {
    statusItem_->hide();
    statusItem_.reset();
  }
}

void AgentController::showPreferences() {
  if (setup_.openPreferences) setup_.openPreferences();
}

void AgentController::runManager() {
  if (!setup_.launchManager || !setup_.launchManager()) QApplication::beep();
}

void AgentController::doCheckForUpdates() {
  // Updates come from the system's package manager: the agent has no updater of its own.
}

bool AgentController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
    core_->closeDialogs();
  return QObject::eventFilter(watched, event);
}

void AgentController::applicationWillTerminate() {
  if (socketIsRunning_) {
    filterServer_->close();
    socketIsRunning_ = false;
  }
  // Preferences need no synchronising: the store writes each change to disk at once.
}

}  // namespace qp::agent
