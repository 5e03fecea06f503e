// The agent's side of the sync protocol. Once the named service is found and resolved it runs a
// session at once and then on a repeating timer, never two at a time: it asks for the server's
// billing-ID list when that list changed since the last time it asked, then uploads the user's
// logged jobs oldest first, deleting each once the server has accepted it.
//
// Everything runs on the main queue (the DNS-SD findings, the timer, the socket's callbacks and
// the upload steps) but the storing of a billing-ID list, which may be long: it runs on a global
// queue with a connection of its own (id_list_import.h), and the session's uploads wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sync/id_list_import.h"
#include "agent/sync/sync_client.h"
#include "common/database/connection.h"
#include "common/dnssd/service_discovery.h"
#include "dispatch/source.h"
#include "socket/quern_socket.h"
#include "socket/quern_socket_delegate.h"

namespace qp::agent {

class SyncController final : public SyncClient,
                             public quern::QuernSocketDelegate,
                             public dnssd::ServiceBrowserDelegate,
                             public std::enable_shared_from_this<SyncController> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Reply tags: which request a reply line answers.
  static constexpr std::int64_t kTimeStampTag = 2;
  static constexpr std::int64_t kIdsTag = 3;
  static constexpr std::int64_t kPutJobTag = 5;

  // Opens its own connection to `database`, which the agent has already set up.
  static std::shared_ptr<SyncController> syncController(
      std::filesystem::path database, std::unique_ptr<dnssd::ServiceBrowser> browser,
      SystemLog& log, Clock now = {});
  ~SyncController() override;

  const std::string& serviceName() const { return serviceName_; }
  void setServiceName(const std::string& name) override { serviceName_ = name; }
  const std::string& serviceDomain() const { return serviceDomain_; }
  void setServiceDomain(const std::string& domain) override { serviceDomain_ = domain; }
  void setDelay(double seconds) override;
  double delay() const { return syncDelay_; }
  void run() override;
  void stop() override;

  // The timer's tick: starts a session unless one runs.
  void syncHandler();
  bool sessionRunning() const { return asyncSocket_ != nullptr; }
  // Whether a billing-ID list is being stored (off the main thread).
  bool importing() const { return importCancel_ != nullptr; }
  bool timerRunning() const { return syncTimer_ != nullptr; }

  // DNS-SD findings.
  void serviceFound(const std::string& name) override;
  void serviceRemoved(const std::string& name) override;
  void serviceResolved(const std::string& name,
                       const std::vector<dnssd::SocketAddress>& addresses) override;
  void serviceNotResolved(const std::string& name) override;

  // Socket callbacks.
  void didConnectToHost(const quern::QuernSocketPtr& sock, const std::string& host,
                        std::uint16_t port) override;
  void didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data, std::int64_t tag) override;
  void socketDidDisconnect(const quern::QuernSocketPtr& sock,
                           const std::optional<quern::QuernSocketError>& error) override;

 private:
  SyncController(std::filesystem::path database, std::unique_ptr<dnssd::ServiceBrowser> browser,
                 SystemLog& log, Clock now);

  void idsTimeStampHandler(std::optional<std::string_view> reply);
  // Stores the list reply off the main thread; the session's uploads follow once it is stored,
  // refused or failed.
  void idsHandler(quern::Bytes reply);
  void importFinished(const IdListImport& result, const quern::QuernSocketPtr& sock);
  // The list asked for is stored, or refused: the next session asks only once it has changed.
  void listTaken();
  void putJobHandler(std::optional<std::string_view> reply);
  void doPutJob();  // queues the next upload step
  void putNextJob(const quern::QuernSocketPtr& sock);
  void send(std::string_view line);
  void readReply(std::int64_t tag);
  void sayByeAndClose();
  void connectToNextAddress();
  void scheduleTimer();

  // The last time this client asked for the list, on its own clock, in whole seconds: the
  // server's change times have no finer grain, so a change in the same second is fetched again
  // rather than missed (and its years, which reach beyond the nanosecond clock's range, are
  // compared without overflow). Distant past until a list has first been taken (stored or refused).
  std::chrono::sys_seconds syncDate_ = std::chrono::sys_seconds::min();
  std::chrono::sys_seconds requestDate_;  // when the pending "get_ids" went out
  // The server's change time that came with the last list taken, stored or refused. A change time
  // ahead of this client's clock says nothing about when the list was last asked for (one in 2099
  // would have it asked for at every session): such a list is asked for once per change time.
  std::optional<std::chrono::sys_seconds> listChange_;
  std::optional<std::chrono::sys_seconds> requestChange_;  // that of the pending "get_ids"
  bool listAsked_ = false;                                 // its reply is awaited
  std::shared_ptr<std::atomic<bool>> importCancel_;        // set while a list is being stored
  std::filesystem::path database_;
  std::string serviceName_;
  std::string serviceDomain_;
  double syncDelay_ = 150;
  std::shared_ptr<dispatch::TimerSource> syncTimer_;
  std::int64_t syncJobID_ = -1;
  db::Connection db_;
  std::unique_ptr<dnssd::ServiceBrowser> browser_;
  bool browsing_ = false;
  std::optional<std::string> service_;  // the found service named serviceName_
  std::vector<dnssd::SocketAddress> addresses_;
  std::vector<dnssd::SocketAddress> untried_;  // the session's addresses left once a connect fails
  quern::QuernSocketPtr asyncSocket_;
  SystemLog& log_;
  Clock now_;
};

}  // namespace qp::agent
