// How the agent's controller drives its sync client: it makes one when `serverName` is set, in
// this order: setServiceName, setServiceDomain, setDelay, run; later it calls setDelay alone when
// only the interval changed, and stop before it lets go of the client (to replace it or for good).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/system_log.h"

namespace qp::agent {

class SyncClient {
 public:
  virtual ~SyncClient() = default;
  virtual void setServiceName(const std::string& name) = 0;
  virtual void setServiceDomain(const std::string& domain) = 0;
  // Seconds between sessions: 0, infinity or NaN gives 150, anything below 20 gives 20, anything
  // above a day gives a day.
  virtual void setDelay(double seconds) = 0;
  virtual void run() = 0;
  virtual void stop() = 0;
};

// Makes a sync client; the controller keeps this to start a new client whenever it needs one.
using SyncClientFactory = std::function<std::shared_ptr<SyncClient>()>;

// The real client: finds the server through the machine's DNS-SD daemon and works on the user's
// database `database`. Call it and the client on the main queue.
SyncClientFactory makeSyncClientFactory(std::filesystem::path database, SystemLog& log);

}  // namespace qp::agent
