// The agent's side of the filter protocol: a Unix-domain socket that the print filter connects
// to, one connection per conversation, CR LF-terminated command lines and a status reply.
//
// Socket callbacks run on the serial queue "socketQueue"; every job operation is handed to the job
// queue (the main queue in the program) in the order its line arrived, so an "addJob" body
// followed at once by a "jobStatus" line is recorded before its status is read. The list of open
// connections is touched on "socketQueue" and by close(), always under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/filter/filter_jobs.h"
#include "common/system_log.h"
#include "dispatch/queue.h"
#include "socket/quern_socket.h"
#include "socket/quern_socket_delegate.h"

namespace qp::filter {

class FilterServer final : public quern::QuernSocketDelegate,
                           public std::enable_shared_from_this<FilterServer> {
 public:
  // Read and write tags.
  static constexpr std::int64_t kLineTag = 0;
  static constexpr std::int64_t kBodyTag = 4;
  static constexpr std::int64_t kReplyTag = 7;
  static constexpr double kLineTimeoutSeconds = 15;

  struct Options {
    double lineTimeoutSeconds = kLineTimeoutSeconds;  // tests shorten it
  };

  // `jobs` must stay until close() and is called only on `jobQueue`.
  static std::shared_ptr<FilterServer> make(FilterJobs& jobs, dispatch::QueuePtr jobQueue,
                                            SystemLog& log, Options options);
  static std::shared_ptr<FilterServer> make(FilterJobs& jobs, dispatch::QueuePtr jobQueue,
                                            SystemLog& log) {
    return make(jobs, std::move(jobQueue), log, Options{});
  }
  ~FilterServer() override;

  // Listens on `path` (a file left there is removed; the socket file gets mode 0777). On failure
  // logs "ERROR: Error starting server: ..." and returns false; the agent then runs without it.
  bool listen(const std::string& path);

  // Closes the listening socket and every connection, in the order they were accepted. Job
  // operations not yet run are dropped; `jobs` may go once this has returned.
  void close();

  std::size_t connectionCount() const;

  // Socket callbacks (on "socketQueue").
  void didAcceptNewSocket(const quern::QuernSocketPtr& sock,
                          const quern::QuernSocketPtr& newSocket) override;
  void didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data, std::int64_t tag) override;
  void socketDidDisconnect(const quern::QuernSocketPtr& sock,
                           const std::optional<quern::QuernSocketError>& error) override;

 private:
  FilterServer(FilterJobs& jobs, dispatch::QueuePtr jobQueue, SystemLog& log, Options options);

  void readLine(const quern::QuernSocketPtr& sock) const;
  void handleLine(const quern::QuernSocketPtr& sock, const quern::Bytes& data);
  void handleBody(const quern::QuernSocketPtr& sock, const quern::Bytes& data);

  FilterJobs& jobs_;
  dispatch::QueuePtr jobQueue_;
  SystemLog& log_;
  Options options_;
  dispatch::QueuePtr socketQueue_;
  quern::QuernSocketPtr listenSocket_;
  std::atomic<bool> closed_{false};
  mutable std::mutex connectedSocketsLock_;
  std::vector<quern::QuernSocketPtr> connectedSockets_;
};

}  // namespace qp::filter
