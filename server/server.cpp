#include "server/server.h"

#include <algorithm>
#include <utility>

#include "common/sync/sync_protocol.h"
#include "common/sync/sync_text.h"

namespace qp::server {
namespace {

constexpr double kTimeout = std::chrono::duration<double>(sync::kServerTimeout).count();

// A full server refuses whoever connects, so its refusals are logged as those of one peer: a line
// a minute at most.
constexpr RefusalLog::Peer kAnyPeer = 0;
// Likewise the refusals of hosts that hold their share of the sessions.
constexpr RefusalLog::Peer kAnyHostFull = 1;

std::shared_ptr<const quern::Bytes> bytesOf(std::string_view text) {
  return std::make_shared<const quern::Bytes>(text.begin(), text.end());
}

std::string describe(const quern::QuernSocketError& error) {
  return error.description + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

}  // namespace

Server::Server(CentralStore& store, dnssd::ServicePublisher& publisher, SystemLog& log,
               std::size_t maxSessions, std::size_t maxSessionsPerHost)
    : QuernSocketDelegate(
          {Op::DidAcceptNewSocket, Op::DidReadData, Op::DidWriteData, Op::DidDisconnect}),
      store_(store),
      publisher_(publisher),
      log_(log),
      maxSessions_(maxSessions),
      maxSessionsPerHost_(maxSessionsPerHost) {}

void Server::applicationDidFinishLaunching() {
  socketQueue_ = dispatch::makeSerialQueue("socketQueue");
  asyncSocket_ = quern::QuernSocket::make(weak_from_this(), socketQueue_);
  std::optional<quern::QuernSocketError> error;
  if (!asyncSocket_->acceptOnPort(port_, &error)) {
    log_.error("Error in acceptOnPort:error: -> " + (error ? describe(*error) : "unknown"));
    return;
  }
  const std::uint16_t bound = asyncSocket_->localPort();
  log_.notice("Listening on port " + std::to_string(bound));
  dnssd::Registration registration;
  registration.type = sync::kServiceType;
  registration.domain = sync::kServiceDomain;
  registration.port = bound;
  registration.txt = {{std::string(sync::kVersionKey), std::string(sync::kVersion)}};
  publisher_.publish(std::move(registration));
  published_ = true;
}

void Server::applicationWillTerminate() {
  if (published_) publisher_.withdraw();
  published_ = false;
  if (asyncSocket_) asyncSocket_->disconnect();
  std::lock_guard lock(connectedLock_);
  for (const auto& connection : connectedSockets_) connection->disconnect();
}

std::uint16_t Server::listeningPort() const {
  return asyncSocket_ && !asyncSocket_->isDisconnected() ? asyncSocket_->localPort() : 0;
}

std::size_t Server::connectionCount() {
  std::lock_guard lock(connectedLock_);
  return connectedSockets_.size();
}

void Server::didAcceptNewSocket(const quern::QuernSocketPtr&,
                                const quern::QuernSocketPtr& newSocket) {
  if (sessions_.size() >= maxSessions_) {
    newSocket->disconnect();
    if (refusals_.shouldLog(kAnyPeer, RefusalLog::Clock::now()))
      log_.warning("Refused a connection: " + std::to_string(maxSessions_) +
                   " sessions are open already");
    return;
  }
  // Counted afresh at each accept: there are at most maxSessions_ sessions, and no count to keep.
  std::string host = newSocket->connectedHost().value_or(std::string());
  const auto ofHost = std::count_if(sessions_.begin(), sessions_.end(),
                                    [&](const auto& entry) { return entry.second.host == host; });
  if (static_cast<std::size_t>(ofHost) >= maxSessionsPerHost_) {
    newSocket->disconnect();
    if (refusals_.shouldLog(kAnyHostFull, RefusalLog::Clock::now()))
      log_.warning("Refused a connection from " + host + ": " +
                   std::to_string(maxSessionsPerHost_) + " sessions of that host are open already");
    return;
  }
  {
    std::lock_guard lock(connectedLock_);
    connectedSockets_.push_back(newSocket);
  }
  Session& session = sessions_[newSocket.get()];
  session.host = std::move(host);
  readWhenRoom(newSocket, session);  // the server speaks only when spoken to
}

void Server::socketDidDisconnect(const quern::QuernSocketPtr& sock,
                                 const std::optional<quern::QuernSocketError>&) {
  if (!sock || sock == asyncSocket_) return;
  sessions_.erase(sock.get());
  std::lock_guard lock(connectedLock_);
  const auto it = std::find(connectedSockets_.begin(), connectedSockets_.end(), sock);
  if (it == connectedSockets_.end()) return;
  connectedSockets_.erase(it);
  if (connectedSockets_.empty()) {
    // The shared connection lives only while agents are connected, so that the file is free for
    // other programs in between.
    dispatch::mainQueue()->async([self = shared_from_this()] { self->store_.close(); });
  }
}

void Server::readWhenRoom(const quern::QuernSocketPtr& connection, Session& session) {
  if (session.reading || session.answering || session.unwritten >= kMaxUnwrittenReply) return;
  session.reading = true;
  connection->readDataToData(quern::QuernSocket::LFData(), kTimeout, kMaxLineLength, 0);
}

void Server::reply(const quern::QuernSocketPtr& connection, Session& session, Reply bytes) {
  const std::uint64_t length = bytes->size();
  session.unwritten += length;
  // The tag is the length, which the write's completion gives back.
  connection->writeData(std::move(bytes), kTimeout, static_cast<std::int64_t>(length));
}

void Server::didWriteDataWithTag(const quern::QuernSocketPtr& sock, std::int64_t tag) {
  const auto session = sessions_.find(sock.get());
  if (session == sessions_.end()) return;
  session->second.unwritten -= static_cast<std::uint64_t>(tag);
  readWhenRoom(sock, session->second);
}

void Server::didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data, std::int64_t) {
  const auto found = sessions_.find(sock.get());
  if (found == sessions_.end()) return;
  Session& session = found->second;
  session.reading = false;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (!sync::isValidUtf8(bytes)) {
    // No reply, but the connection must still be read, or its 15 s time-out would never run.
    readWhenRoom(sock, session);
    return;
  }
  const std::string_view line = sync::stripLine(bytes);
  const sync::Request request = sync::classifyRequest(line);
  switch (request) {
    case sync::Request::BarePutJob:
      reply(sock, session, bytesOf(sync::kOkayReply));
      break;
    case sync::Request::Helo:
      reply(sock, session, bytesOf(sync::kHeloReply));
      break;
    case sync::Request::Unknown:
      reply(sock, session, bytesOf(sync::kHuhReply));
      break;
    case sync::Request::Bye:
      sock->disconnect();
      return;
    case sync::Request::PutJob:
    case sync::Request::GetIdsTimestamp:
    case sync::Request::GetIds:
      // The next line is read once the database has answered this one.
      session.answering = true;
      handleOnMainQueue(sock, request, std::string(line));
      return;
  }
  readWhenRoom(sock, session);
}

void Server::handleOnMainQueue(const quern::QuernSocketPtr& connection, sync::Request request,
                               std::string line) {
  dispatch::mainQueue()->async(
      [self = shared_from_this(), connection, request, line = std::move(line)]() mutable {
        if (request == sync::Request::PutJob) {
          // The commit runs after the requests queued before it, so it takes up all of them.
          if (self->uploads_.empty())
            dispatch::mainQueue()->async([self] { self->storeUploads(); });
          self->uploads_.push_back({connection, std::move(line)});
          return;
        }
        self->socketQueue_->async([self, connection, bytes = self->answer(request)] {
          self->answered(connection, bytes);
        });
      });
}

void Server::storeUploads() {
  std::vector<Upload> uploads = std::exchange(uploads_, {});
  std::vector<std::string_view> records;
  records.reserve(uploads.size());
  for (const Upload& upload : uploads) records.push_back(sync::putJobRecord(upload.line));
  std::vector<bool> stored = store_.storeJobs(records);
  socketQueue_->async(
      [self = shared_from_this(), uploads = std::move(uploads), stored = std::move(stored)] {
        const Reply okay = bytesOf(sync::kOkayReply), error = bytesOf(sync::kErrorReply);
        for (std::size_t i = 0; i < uploads.size(); ++i)
          self->answered(uploads[i].connection, stored[i] ? okay : error);
      });
}

Server::Reply Server::answer(sync::Request request) {
  if (request == sync::Request::GetIdsTimestamp) return bytesOf(store_.changeTimeReply());
  // An empty list would make the agent drop its own; closing makes it keep it and retry.
  return store_.idListReply();
}

void Server::answered(const quern::QuernSocketPtr& connection, const Reply& bytes) {
  const auto session = sessions_.find(connection.get());
  if (session == sessions_.end()) return;
  if (!bytes) {
    connection->disconnect();
    return;
  }
  session->second.answering = false;
  reply(connection, session->second, bytes);
  readWhenRoom(connection, session->second);
}

}  // namespace qp::server
