// The agent's side of the filter protocol: a Unix-domain socket that the print filter connects
// to, one connection per conversation, CR LF-terminated command lines and a status reply.
//
// The listener's callbacks run on the serial queue "socketQueue". A connection accepted while no
// other is open (the usual case: the filter opens one a conversation) is served on the job queue
// itself (the main queue in the program): its reads, writes and callbacks share the thread of its
// job operations, and a request costs no hand-over between threads each way. A connection
// accepted beside another is served on "socketQueue", so that many at once do not load the main
// thread with their reads and writes. Either way every job operation is handed to the job queue
// in the order its line arrived, so an "addJob" body followed at once by a "jobStatus" line is
// recorded before its status is read. The list of open connections is touched on both queues and
// by close(), always under its lock.
//
// "socketQueue" never waits for the job queue, which is busy for as long as a dialog takes: a
// connection counts against the bound from the moment its queue is chosen, and the peer of one
// served on the job queue is checked there, before its first read, once that queue is free.
//
// A connection holds at most kMaxHeldBytes of replies that its peer has not taken yet and of jobs
// handed to the job queue and not yet taken up there (as decoded, kMaxQueuedJobsPerConnection of
// them at most): at the bound its next line is read only once writes or the job queue have brought
// it under, so a peer that asks and never reads, or announces jobs faster than the agent takes
// them, stops being read instead of growing the agent. The replies go out as one write at a time:
// those made while a write is out wait in one buffer and follow it as one write, so the bound
// counts what the connection really holds, not a queued write of a few bytes each with its
// bookkeeping. A peer that shuts down its sending side still gets the replies to what it sent,
// then the close.
//
// Besides those, a connection holds the line being read (kMaxLineBytes at most) and the bytes read
// ahead of it, or a job's body as it arrives (kMaxJobBytes at most): some 112 KiB in all whatever
// its peer does, and for the moment a body is decoded its decoded archive beside it (some 32 KiB,
// one on each queue at a time). A line that announces a larger body closes the connection at once,
// so that the filter is not left waiting for a reply.
//
// A peer holds a connection for a bounded time whatever it does: a line must come within the line
// time-out; a job's body, a reply left unread, and a connection read no more after a line the
// agent does not take, each end the connection after the idle time-out. Only root, the print
// filter's user and the agent's own user are served; any other peer is refused as it connects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/filter/filter_jobs.h"
#include "agent/filter/peer_policy.h"
#include "common/refusal_log.h"
#include "common/system_log.h"
#include "dispatch/queue.h"
#include "dispatch/source.h"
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
  static constexpr double kIdleTimeoutSeconds = 60;
  static constexpr std::size_t kMaxHeldBytes = 32 * 1024;
  // The filter sends one job a connection. A few let a peer send jobs back to back without a wait
  // on the job queue for each; each holds its decoded archive until it is taken up.
  static constexpr std::size_t kMaxQueuedJobsPerConnection = 4;
  // The most connections served at once; one beyond them is closed as it comes, unread. A
  // connection after an unknown line stays open until its peer closes it or the idle time-out
  // passes. The filter opens one connection a conversation and CUPS runs one job a printer at a
  // time, so a workstation needs a handful.
  static constexpr std::size_t kMaxConnections = 256;

  struct Options {
    double lineTimeoutSeconds = kLineTimeoutSeconds;  // tests shorten it
    double idleTimeoutSeconds = kIdleTimeoutSeconds;  // tests shorten it
    // Nothing given: root, the agent's own user and the print filter's user as the system's
    // cups-files.conf names it, read once as the server is made.
    std::optional<AllowedPeers> allowedPeers;
    std::size_t maxConnections = kMaxConnections;  // tests lower it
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

  // Closes the listening socket and every connection, in the order they were accepted (the
  // descriptor of a connection served on the job queue is closed by that queue's next task). Job
  // operations not yet run are dropped; `jobs` may go once this has returned.
  void close();

  std::size_t connectionCount() const;

  // Socket callbacks (on "socketQueue", or on the job queue for a connection served there).
  void didAcceptNewSocket(const quern::QuernSocketPtr& sock,
                          const quern::QuernSocketPtr& newSocket) override;
  dispatch::QueuePtr newSocketQueueForConnectionFromAddress(
      const quern::Bytes& address, const quern::QuernSocketPtr& sock) override;
  void didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data, std::int64_t tag) override;
  void didWriteDataWithTag(const quern::QuernSocketPtr& sock, std::int64_t tag) override;
  void socketDidCloseReadStream(const quern::QuernSocketPtr& sock) override;
  void socketDidDisconnect(const quern::QuernSocketPtr& sock,
                           const std::optional<quern::QuernSocketError>& error) override;

 private:
  // One accepted connection, the replies it has not taken yet and its jobs the job queue has not.
  struct Connection {
    quern::QuernSocketPtr sock;
    dispatch::QueuePtr queue;      // where its callbacks run: the job queue or "socketQueue"
    std::uint64_t acceptedAs = 0;  // the order of acceptance
    // Closes it once it has been idle for the idle time-out; on `queue`.
    std::shared_ptr<dispatch::TimerSource> idleClose;
    // The job queue queues replies and takes up jobs, the connection's queue sees replies written
    // and hands jobs on.
    std::mutex lock;
    std::size_t writing = 0;     // bytes of the reply write the socket holds; 0 when there is none
    quern::Bytes waiting;        // replies made while it is out, to follow it as one write
    std::size_t queuedJobs = 0;  // jobs handed to the job queue and not yet taken up
    std::size_t queuedJobBytes = 0;  // what their decoded archives hold
    bool lineOwed = false;       // the next line waits until both are under their bounds
    std::size_t repliesOwed = 0;  // status queries handed to the job queue and not yet answered
    bool stoppedSending = false;  // the peer's end of the stream came

    // All of these under `lock`. Where the next line is due: true to read it now, otherwise it is
    // owed. As a count goes down: true when the line owed is to be read now.
    bool readNowOrOwe();
    bool readOwedLine();
    bool full() const;
    // The peer sends no more and has every reply it asked for made: the connection closes once
    // they are written.
    bool lastReplyMade() const { return stoppedSending && repliesOwed == 0; }
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  FilterServer(FilterJobs& jobs, dispatch::QueuePtr jobQueue, SystemLog& log, Options options);

  void readLine(const quern::QuernSocketPtr& sock) const;
  // The connection of `sock`; none once it has left the list.
  ConnectionPtr connection(const quern::QuernSocketPtr& sock) const;
  // Whether the peer of a newly accepted connection may be served; a refusal is logged. On the
  // connection's own queue, or on one that its queue is free for.
  bool peerAllowed(const quern::QuernSocketPtr& sock);
  // Adds a newly accepted connection, whose callbacks run on `queue`, to the list.
  void admit(const quern::QuernSocketPtr& sock, dispatch::QueuePtr queue);
  // Takes a connection out of the list and closes it; on its queue.
  void drop(const quern::QuernSocketPtr& sock);
  void handleLine(const quern::QuernSocketPtr& sock, const quern::Bytes& data);
  // A connection that is read no more is closed once the idle time-out has passed.
  void closeWhenIdle(const quern::QuernSocketPtr& sock) const;
  void handleBody(const quern::QuernSocketPtr& sock, const quern::Bytes& data);
  // On the job queue: hands the job to `jobs` and reads the line owed, if it waited for this.
  void addJob(const ConnectionPtr& connection, const archive::Dictionary& root,
              const std::string& device, std::size_t heldBytes) const;
  // On the job queue: writes the reply and reads the next line, or leaves that to the writes.
  void reply(const ConnectionPtr& connection, std::int32_t status) const;
  void write(const quern::QuernSocketPtr& sock, quern::Bytes replies) const;

  FilterJobs& jobs_;
  dispatch::QueuePtr jobQueue_;
  SystemLog& log_;
  Options options_;
  dispatch::QueuePtr socketQueue_;
  quern::QuernSocketPtr listenSocket_;
  std::atomic<bool> closed_{false};
  std::mutex refusalLogLock_;
  RefusalLog refusalLog_;  // by peer uid, and under one key a full list
  mutable std::mutex connectedSocketsLock_;
  std::unordered_map<const quern::QuernSocket*, ConnectionPtr> connectedSockets_;
  std::uint64_t accepted_ = 0;
  // On "socketQueue": what becomes of the connection being accepted.
  enum class Accepting { Refused, OnOwnQueue, OnJobQueue };
  Accepting accepting_ = Accepting::Refused;
};

}  // namespace qp::filter
