// ServiceBrowser over Avahi. Findings reach the delegate on the queue given at construction; call
// the browser's operations on that queue too.
#pragma once

#include <avahi-client/lookup.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/dnssd/avahi_connection.h"
#include "common/dnssd/service_discovery.h"
#include "dispatch/queue.h"

namespace qp::dnssd {

class AvahiBrowser final : public ServiceBrowser, private AvahiConnection::Listener {
 public:
  AvahiBrowser(SystemLog& log, dispatch::QueuePtr delegateQueue);
  ~AvahiBrowser() override;

  void browse(std::string type, std::string domain, ServiceBrowserDelegate* delegate) override;
  void resolve(const std::string& name, std::chrono::milliseconds timeout) override;
  void stop() override;

 private:
  // Where a found name was seen: one entry per interface and protocol that carries it.
  struct Instance {
    AvahiIfIndex interface;
    AvahiProtocol protocol;
    std::string domain;
  };
  // The resolve in progress.
  struct Resolving {
    std::string name;
    std::vector<AvahiServiceResolver*> resolvers;
    std::vector<SocketAddress> addresses;
  };

  void clientRunning(AvahiClient* client) override;
  void clientHostChanging(AvahiClient*) override {}
  void clientLost() override;
  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags flags, void* self);
  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags flags, void* self);
  static void onResolveTimeout(AvahiTimeout* timeout, void* self);
  void endResolving(bool reportFailure);  // under the lock
  void stopBrowsing();                    // under the lock
  template <typename F>
  void deliver(F&& call);

  SystemLog& log_;
  dispatch::QueuePtr queue_;
  std::shared_ptr<std::atomic<bool>> delivering_;  // false once stop() has run
  ServiceBrowserDelegate* delegate_ = nullptr;
  std::string type_, domain_;
  bool browsing_ = false;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<std::string, std::vector<Instance>> found_;
  Resolving resolving_;
  AvahiTimeout* resolveTimeout_ = nullptr;
  AvahiConnection connection_;  // last: its thread stops before the rest goes
};

}  // namespace qp::dnssd
