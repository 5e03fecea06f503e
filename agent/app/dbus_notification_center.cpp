/*
 * Sends and receives signals without arguments on the session bus, under one fixed path and
 * interface. Observing stores a handler under the signal's name, and the single slot finds it
 * again by the message's member.
 */
#include "agent/app/dbus_notification_center.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace qp::agent {

DBusNotificationCenter::DBusNotificationCenter(QObject* parent) : QObject(parent) {}

bool DBusNotificationCenter::isConnected() const {
  return QDBusConnection::sessionBus().isConnected();
}

void DBusNotificationCenter::post(const std::string& name) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.send(QDBusMessage::createSignal(kNotificationPath, kNotificationInterface,
                                      QString::fromStdString(name)));
}

bool DBusNotificationCenter::observe(const QString& name, std::function<void()> handler) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  handlers_[name] = std::move(handler);
  // The empty service name matches any sender. The handler is stored first, so a signal delivered
  // right after subscribing finds it.
  return bus.connect(QString(), kNotificationPath, kNotificationInterface, name, this,
                     SLOT(received(QDBusMessage)));
}

void DBusNotificationCenter::received(const QDBusMessage& message) {
  auto it = handlers_.find(message.member());
  if (it != handlers_.end()) it->second();
}

}  // namespace qp::agent
