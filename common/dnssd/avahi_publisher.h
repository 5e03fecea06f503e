// ServicePublisher over Avahi.
#pragma once

#include <avahi-client/publish.h>

#include <optional>
#include <string>

#include "common/dnssd/avahi_connection.h"
#include "common/dnssd/service_discovery.h"

namespace qp::dnssd {

class AvahiPublisher final : public ServicePublisher, private AvahiConnection::Listener {
 public:
  explicit AvahiPublisher(SystemLog& log);
  ~AvahiPublisher() override;

  void publish(Registration registration) override;
  void withdraw() override;

  // The name the service is published under once the daemon has confirmed it, else "".
  std::string publishedName();

 private:
  void clientRunning(AvahiClient* client) override;
  void clientHostChanging(AvahiClient* client) override;
  void clientLost() override;
  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
  void registerService(AvahiClient* client);  // under the lock
  void dropGroup();

  SystemLog& log_;
  std::optional<Registration> wanted_;  // what publish() asked for; the name may change
  AvahiEntryGroup* group_ = nullptr;
  std::string published_;
  AvahiConnection connection_;  // last: its thread stops before the rest goes
};

}  // namespace qp::dnssd
