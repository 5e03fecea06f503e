// Notifications between the programs as signals on the user's session bus: one interface and
// object path for the product, the notification's name as the signal's member. Without a session
// bus nothing is sent or received and the agent carries on.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "agent/core/notifications.h"

class QDBusMessage;

namespace qp::agent {

inline constexpr const char* kNotificationInterface = "com.k7foundry.folioware.quirePad";
inline constexpr const char* kNotificationPath = "/com/k7foundry/folioware/quirePad";
inline constexpr const char* kGlobalPreferencesDidChange = "kQPGlobalPreferencesDidChange";
inline constexpr const char* kGlobalDoCheckForUpdates = "kQPGlobalDoCheckForUpdates";

class DBusNotificationCenter final : public QObject, public Notifications {
  Q_OBJECT

 public:
  explicit DBusNotificationCenter(QObject* parent = nullptr);

  bool isConnected() const;

  // Sends the signal `name` from any sender's point of view: no object, no arguments.
  void post(const std::string& name) override;

  // Calls `handler` on the Qt thread whenever any program sends the signal `name`.
  // False when there is no bus or the subscription failed.
  bool observe(const QString& name, std::function<void()> handler);

 private slots:
  void received(const QDBusMessage& message);

 private:
  std::map<QString, std::function<void()>> handlers_;
};

}  // namespace qp::agent
