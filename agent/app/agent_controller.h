// The agent program's controller: it starts the job table and the filter socket, shows the
// status item and its menu, follows the settings that other programs change, runs the sync
// client while a server is named, and closes the filter connections when the agent ends.
//
// Everything here runs on the Qt thread, which also drives the main queue.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/app/controller_filter_jobs.h"
#include "agent/app/dbus_notification_center.h"
#include "agent/app/desktop_notices.h"
#include "agent/core/quire_pad_controller.h"
#include "agent/core/store_agent_preferences.h"
#include "agent/filter/filter_server.h"
#include "agent/sync/sync_client.h"

namespace qp::agent {

class AgentController final : public QObject {
  Q_OBJECT

 public:
  struct Setup {
    std::filesystem::path userDatabase;
    std::string socketPath;
    PreferencesStore& preferences;  // the agent's domain
    SyncClientFactory syncClients;
    BillingIdDialogs& dialogs;
    BatchNotice& batchNotice;
    std::shared_ptr<CupsClient> cups;
    std::shared_ptr<Scheduler> scheduler;
    const Clock& clock;
    SystemLog& log;
    DesktopNotices& notices;  // what the user must know at once
    filter::FilterServer::Options filterOptions;
    QString version;                        // shown as "quirePad v<version>"
    std::function<bool()> launchManager;    // starts the console; false when it could not
    std::function<void()> openPreferences;  // opens the settings front end
  };

  // Creates the per-user folder and database, the billing-ID source, "socketQueue", the
  // listening socket and the empty job table.
  explicit AgentController(Setup setup, QObject* parent = nullptr);
  ~AgentController() override;

  // Listens for the filter, shows the status item unless hidden, observes the notifications and
  // starts the sync client when a server is named. When another user holds the socket's path, or
  // something other than a socket is there, the agent does not listen and tells its user through
  // a notice, the status menu and the system log.
  void start();

  // The settings were changed from outside: reload them and apply what changed.
  void observeQPGlobalPreferencesDidChange();

  // Closes the filter socket and every filter connection.
  void applicationWillTerminate();

  // Watches the application for its quit, however it was asked for (a signal, the session's
  // end): Qt then closes every window, and a billing-ID dialog closed that way would cancel its
  // job as Escape does, so the dialogs are closed first, their jobs left held in CUPS.
  bool eventFilter(QObject* watched, QEvent* event) override;

  void activateStatusMenu();
  void showPreferences();
  void runManager();
  void doCheckForUpdates();

  QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
  QMenu& statusMenu() { return statusMenu_; }
  SyncClient* syncClient() const { return syncController_.get(); }
  quirePadController& jobs() { return *core_; }
  filter::FilterServer& filterServer() { return *filterServer_; }
  DBusNotificationCenter& notifications() { return notifications_; }

 private:
  void listenForTheFilter();
  void startSyncClient();
  void stopSyncClient();
  void applyStatusItemSetting();

  Setup setup_;
  StoreAgentPreferences prefs_;
  DBusNotificationCenter notifications_;
  std::unique_ptr<quirePadController> core_;
  std::unique_ptr<ControllerFilterJobs> filterJobs_;
  std::shared_ptr<filter::FilterServer> filterServer_;
  bool socketIsRunning_ = false;
  QMenu statusMenu_;
  std::unique_ptr<QSystemTrayIcon> statusItem_;
  std::shared_ptr<SyncClient> syncController_;
  std::string syncServiceName_;
};

}  // namespace qp::agent
