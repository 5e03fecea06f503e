// The central sync server: listens on every IPv4 and IPv6 interface, keeps the list of open agent
// connections, answers each request line, and publishes itself by DNS-SD while it listens.
// Socket callbacks arrive on "socketQueue"; everything that touches the central database runs on
// the main queue, one request at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/dnssd/service_discovery.h"
#include "common/refusal_log.h"
#include "common/sync/sync_protocol.h"
#include "common/system_log.h"
#include "dispatch/queue.h"
#include "server/central_store.h"
#include "socket/quern_socket.h"
#include "socket/quern_socket_delegate.h"

namespace qp::server {

class Server final : public quern::QuernSocketDelegate,
                     public std::enable_shared_from_this<Server> {
 public:
  // The most sessions served at once; a connection beyond them is closed as it comes, unread.
  // Each session may hold a partly read line of up to kMaxLineLength besides its socket, and any
  // host could otherwise open them up to the descriptor limit. Agents sync every few minutes in
  // sessions of milliseconds, so even thousands of workstations keep few sessions open at once;
  // at the bound, sessions that each send all but the end of a longest line hold about 1.4 GiB.
  static constexpr std::size_t kMaxSessions = 1024;
  // The most sessions of one peer address at once. A host runs an agent for each user logged in,
  // whose sessions last milliseconds; one refused syncs again at its next turn, losing nothing.
  // Without it one host could hold every session, each kept open by a line every few seconds,
  // and lock every agent of the site out.
  static constexpr std::size_t kMaxSessionsPerHost = 32;

  // `store` is used on the main queue only; all three must outlive the server.
  Server(CentralStore& store, dnssd::ServicePublisher& publisher, SystemLog& log,
         std::size_t maxSessions = kMaxSessions,
         std::size_t maxSessionsPerHost = kMaxSessionsPerHost);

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
  void socketDidDisconnect(const quern::QuernSocketPtr& sock,
                           const std::optional<quern::QuernSocketError>& error) override;

  // The longest request line accepted; a longer one closes the connection. Agents send lines of
  // a few hundred bytes; the limit keeps a hostile peer from filling the server's memory.
  static constexpr std::uint64_t kMaxLineLength = 1 << 20;

  // The reply bytes a connection may have waiting to be written before its next request is read.
  // A peer that sends without reading holds the server to about this much (or one larger reply,
  // such as a long billing-ID list, which such peers share while it stays the same), and the rest
  // of its requests wait in the kernel.
  static constexpr std::uint64_t kMaxUnwrittenReply = 64 * 1024;

 private:
  using Reply = std::shared_ptr<const quern::Bytes>;

  // A connection's flow of requests and replies; kept and used on "socketQueue" only.
  struct Session {
    std::uint64_t unwritten = 0;  // reply bytes queued and not yet written
    bool reading = false;         // a line read is queued
    bool answering = false;       // a request waits for the database
    std::string host;             // the peer's address
  };

  // Queues the next line read unless one is queued, a request is being answered, or the peer has
  // not taken its replies yet.
  void readWhenRoom(const quern::QuernSocketPtr& connection, Session& session);
  void reply(const quern::QuernSocketPtr& connection, Session& session, Reply bytes);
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
  const std::size_t maxSessions_;
  const std::size_t maxSessionsPerHost_;
  std::uint16_t port_ = 0;
  dispatch::QueuePtr socketQueue_;
  quern::QuernSocketPtr asyncSocket_;
  bool published_ = false;
  std::mutex connectedLock_;  // guards connectedSockets_
  std::vector<quern::QuernSocketPtr> connectedSockets_;
  std::unordered_map<const quern::QuernSocket*, Session> sessions_;
  RefusalLog refusals_;  // used on "socketQueue"

  // A "put_job" line waiting on the main queue for the next commit.
  struct Upload {
    quern::QuernSocketPtr connection;
    std::string line;
  };
  std::vector<Upload> uploads_;  // used on the main queue
};

}  // namespace qp::server
