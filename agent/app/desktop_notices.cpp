#include "agent/app/desktop_notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace qp::agent {

void FreedesktopNotices::show(const std::string& summary, const std::string& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
  const QVariantMap hints{{"urgency", QVariant::fromValue<uchar>(2)}};  // critical: no time-out
  notify << QStringLiteral("quirePad") << 0u << QStringLiteral("printer-error")
         << QString::fromStdString(summary) << QString::fromStdString(body) << QStringList()
         << hints << -1;
  // The reply (the notice's number) is of no use: sent without waiting for it.
  notify.setAutoStartService(true);
  bus.send(notify);
}

}  // namespace qp::agent
