// One connection to the machine's DNS-SD daemon (avahi-daemon, over the system bus), on a thread
// of its own. It outlives the daemon: without a bus it retries every few seconds, without a daemon
// it waits for one, and when the daemon goes away it connects anew. The owner learns through its
// Listener when the daemon can be used and when everything made on the old connection is gone.
#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/system_log.h"

namespace qp::dnssd {

class AvahiConnection {
 public:
  // Called on the connection's thread with its lock held.
  class Listener {
   public:
    virtual ~Listener() = default;
    // The daemon is running and `client` may be used.
    virtual void clientRunning(AvahiClient* client) = 0;
    // The daemon is renaming the host: publications must be withdrawn until it runs again.
    virtual void clientHostChanging(AvahiClient* client) = 0;
    // The connection is lost; every object made on it must be freed now, before it is.
    virtual void clientLost() = 0;
  };

  // `what` names the user in log lines ("publishing", "browsing").
  AvahiConnection(SystemLog& log, Listener& listener, std::string what);
  ~AvahiConnection();  // stop()s
  AvahiConnection(const AvahiConnection&) = delete;
  AvahiConnection& operator=(const AvahiConnection&) = delete;

  // Connects and starts the thread. Call once.
  void start();

  // Stops the thread and frees the connection after telling the listener it is lost; nothing is
  // heard after it. Owners call it first in their own destructors. Not from the thread itself.
  void stop();

  // Runs `task` under the connection's lock, from any thread but the connection's own.
  void locked(const std::function<void()>& task);

  // The daemon's client while it runs, else nullptr; only under the lock or on the thread.
  AvahiClient* client() const;

  const AvahiPoll* poll() const;

 private:
  static void onClientState(AvahiClient* client, AvahiClientState state, void* self);
  static void onRetry(AvahiTimeout* timeout, void* self);
  void connect();
  void scheduleRetry(std::chrono::milliseconds delay);

  SystemLog& log_;
  Listener& listener_;
  std::string what_;
  AvahiThreadedPoll* thread_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiTimeout* retry_ = nullptr;
  bool stopped_ = false;
  bool complained_ = false;  // an outage is logged once, and its end once
};

}  // namespace qp::dnssd
