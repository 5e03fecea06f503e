// The central sync server: listens on every IPv4 and IPv6 interface, keeps the list of open agent
// connections, answers each request line, and publishes itself by DNS-SD while it listens.
// Socket callbacks arrive on "socketQueue"; everything that touches the central database runs on
// the main queue, one request at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/dnssd/service_discovery.h"
#include "common/refusal_log.h"
#include "common/sync/sync_protocol.h"
#include "common/system_log.h"
#include "dispatch/queue.h"
#include "dispatch/source.h"
#include "server/central_store.h"
#include "server/line_buffer.h"
#include "socket/quern_socket.h"
#include "socket/quern_socket_delegate.h"

namespace qp::server {

// What one peer, and all of them together, may make the server hold.
struct SessionLimits {
  // The most sessions at once. Agents sync every few minutes in sessions of milliseconds, so
  // even thousands of workstations keep few open at once. At the bound, a new connection takes
  // the place of the session that has waited longest for its peer; when every session is busy
  // with the database, it is closed unread.
  std::size_t sessions = 1024;
  // The most sessions of one peer address at once; its next one takes the place of its own
  // session that has waited longest for it. A host runs an agent for each user logged in, and
  // the bound keeps the churn of one host (a local user's loop, say) from closing the sessions
  // of any other host: a host can only ever take its own sessions' places.
  std::size_t sessionsPerHost = 32;
  // How long a line may take to come whole, counted from when the server starts waiting for it.
  std::chrono::milliseconds lineTimeout = sync::kServerTimeout;
  // How long a session may last, whatever it sends: an agent's lasts milliseconds, and one
  // that has not finished by then uploads the rest in its next session, losing nothing.
  std::chrono::milliseconds lifetime{30'000};
  // What every session's unfinished lines, requests waiting for the database and queued replies
  // may hold in all. Past it, the session that holds the most is closed.
  std::uint64_t budget = 64 << 20;
};

class Server final : public quern::QuernSocketDelegate,
                     public std::enable_shared_from_this<Server> {
 public:
  using Clock = std::chrono::steady_clock;
  using Limits = SessionLimits;

  // `store` is used on the main queue only; all three must outlive the server.
  Server(CentralStore& store, dnssd::ServicePublisher& publisher, SystemLog& log,
         Limits limits = Limits());

  std::uint16_t port() const { return port_; }
  void setPort(std::uint16_t port) { port_ = port; }

  // Starts listening and publishes the service with the port actually bound. When listening is
  // refused the error is logged and the server runs on without a listener, unpublished.
  void applicationDidFinishLaunching();

  // Withdraws the service, closes the listener and every connection.
  void applicationWillTerminate();

  // The port the listener is bound to, 0 when not listening.
  std::uint16_t listeningPort() const;
  std::size_t connectionCount();

  // Socket delegate.
  void didAcceptNewSocket(const quern::QuernSocketPtr& sock,
                          const quern::QuernSocketPtr& newSocket) override;
  void didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data, std::int64_t tag) override;
  void didWriteDataWithTag(const quern::QuernSocketPtr& sock, std::int64_t tag) override;
  void socketDidCloseReadStream(const quern::QuernSocketPtr& sock) override;
  void socketDidDisconnect(const quern::QuernSocketPtr& sock,
                           const std::optional<quern::QuernSocketError>& error) override;

  // The longest request line accepted; a longer one closes the connection. Agents send lines of
  // a few hundred bytes.
  static constexpr std::uint64_t kMaxLineLength = 1 << 20;

  // The most bytes one read of a connection brings in. Every session may have one such read on
  // its way besides what the budget counts (4 MiB at 1,024 sessions); blocks of one small size
  // also pass from one session to the next in the allocator, where larger ones pile up unused.
  static constexpr std::uint64_t kReadChunk = 4 * 1024;

  // The reply bytes a connection may have waiting to be written before its next request is read,
  // each reply counted as at least kReplyCost, what its place in the write queue costs. A peer
  // that sends without reading holds the server to about this much (or one larger reply, such as
  // a long billing-ID list, which such peers share while it stays the same), and the rest of its
  // requests wait in the kernel.
  static constexpr std::uint64_t kMaxUnwrittenReply = 64 * 1024;
  static constexpr std::uint64_t kReplyCost = 256;

 private:
  using Reply = std::shared_ptr<const quern::Bytes>;

  // A connection's flow of requests and replies; kept and used on "socketQueue" only.
  struct Session {
    Session(quern::QuernSocketPtr connection, std::string peer, Clock::time_point now,
            const Limits& limits);
    // Held, so that no other socket takes its address, the session's key, while the session lasts.
    quern::QuernSocketPtr socket;
    std::string host;                               // the peer's address
    Clock::time_point end;                          // when it is closed, whatever it sends
    Clock::time_point idleSince;                    // the last whole line, else the accept
    std::optional<Clock::time_point> lineDeadline;  // while a line is awaited
    LineBuffer input;                               // bytes read and not handled
    std::uint64_t unwritten = 0;                    // reply cost queued and not yet written
    std::uint64_t replies = 0;                      // replies queued and not yet written
    std::uint64_t request = 0;                      // bytes of the request at the database
    std::uint64_t counted = 0;                      // what the session counts in held_
    bool reading = false;                           // a read is queued
    bool answering = false;                         // a request waits for the database
    // The peer sends no more: the connection closes once every whole line it sent is answered.
    bool stoppedSending = false;
  };
  using Sessions = std::unordered_map<const quern::QuernSocket*, Session>;

  // Makes room for a connection of `host` when it or the server is at its bound, by closing the
  // session that has waited longest for its peer; false when there is none to close.
  bool makeRoom(const std::string& host, Clock::time_point now);
  // Answers the lines read as far as the session may go, then queues the next read unless a
  // request is being answered or the peer has not taken its replies yet (or closes the connection
  // after its replies, once every line its peer sent is answered).
  void readWhenRoom(const quern::QuernSocketPtr& connection, Session& session);
  // Answers one whole line; false when the connection is closed.
  bool handleLine(const quern::QuernSocketPtr& connection, Session& session, std::string_view line);
  void reply(const quern::QuernSocketPtr& connection, Session& session, Reply bytes);
  // Counts what `session` holds now in held_, and closes the sessions that hold the most while
  // held_ is past the budget; false when `session` itself was closed.
  bool recount(Session& session);
  // Closes a session at once and forgets it.
  void close(Sessions::iterator session);
  // Closes the sessions whose time is up, and arms the sweep for the next one's end.
  void sweep();

  // `request` is "put_job" with a record, "get_ids_timestamp" or "get_ids"; `line` is the line.
  void handleOnMainQueue(const quern::QuernSocketPtr& connection, sync::Request request,
                         std::string line);
  // On the main queue: stores in one commit every upload that came since the last one. A commit
  // waits for the disk, and the uploads of other agents arrive meanwhile.
  void storeUploads();
  // On the main queue: the reply to a request for the billing IDs or their change time, or nullptr
  // when the connection must close.
  Reply answer(sync::Request request);
  void answered(const quern::QuernSocketPtr& connection, const Reply& bytes);

  CentralStore& store_;
  dnssd::ServicePublisher& publisher_;
  SystemLog& log_;
  const Limits limits_;
  std::uint16_t port_ = 0;
  dispatch::QueuePtr socketQueue_;
  quern::QuernSocketPtr asyncSocket_;
  bool published_ = false;
  std::mutex connectedLock_;  // guards connectedSockets_
  std::vector<quern::QuernSocketPtr> connectedSockets_;
  // Used on "socketQueue".
  Sessions sessions_;
  std::uint64_t held_ = 0;                        // what every session counts
  std::shared_ptr<dispatch::TimerSource> sweep_;  // armed while any session is open
  bool sweepArmed_ = false;
  RefusalLog refusals_;

  // A "put_job" line waiting on the main queue for the next commit.
  struct Upload {
    quern::QuernSocketPtr connection;
    std::string line;
  };
  std::vector<Upload> uploads_;  // used on the main queue
};

}  // namespace qp::server
