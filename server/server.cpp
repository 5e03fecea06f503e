#include "server/server.h"

#include <algorithm>

#include "common/sync/sync_protocol.h"
#include "common/sync/sync_text.h"

namespace qp::server {
namespace {

constexpr double kTimeout = std::chrono::duration<double>(sync::kServerTimeout).count();

std::string describe(const quern::QuernSocketError& error) {
  return error.description + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

}  // namespace

Server::Server(CentralStore& store, dnssd::ServicePublisher& publisher, SystemLog& log)
    : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::DidReadData, Op::DidDisconnect}),
      store_(store),
      publisher_(publisher),
      log_(log) {}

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
  {
    std::lock_guard lock(connectedLock_);
    connectedSockets_.push_back(newSocket);
  }
  readLine(newSocket);  // the server speaks only when spoken to
}

void Server::socketDidDisconnect(const quern::QuernSocketPtr& sock,
                                 const std::optional<quern::QuernSocketError>&) {
  if (!sock || sock == asyncSocket_) return;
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

void Server::readLine(const quern::QuernSocketPtr& connection) {
  connection->readDataToData(quern::QuernSocket::LFData(), kTimeout, kMaxLineLength, 0);
}

void Server::reply(const quern::QuernSocketPtr& connection, std::string_view text) {
  connection->writeData(quern::Bytes(text.begin(), text.end()), kTimeout, 0);
}

void Server::didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data, std::int64_t) {
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (!sync::isValidUtf8(bytes)) {
    // No reply, but the connection must still be read, or its 15 s time-out would never run.
    readLine(sock);
    return;
  }
  const std::string_view line = sync::stripLine(bytes);
  switch (sync::classifyRequest(line)) {
    case sync::Request::BarePutJob:
      reply(sock, sync::kOkayReply);
      break;
    case sync::Request::Helo:
      reply(sock, sync::kHeloReply);
      break;
    case sync::Request::Unknown:
      reply(sock, sync::kHuhReply);
      break;
    case sync::Request::Bye:
      sock->disconnect();
      return;
    case sync::Request::PutJob:
    case sync::Request::GetIdsTimestamp:
    case sync::Request::GetIds:
      // The next line is read once the database has answered this one.
      handleOnMainQueue(sock, std::string(line));
      return;
  }
  readLine(sock);
}

void Server::handleOnMainQueue(const quern::QuernSocketPtr& connection, std::string line) {
  dispatch::mainQueue()->async([self = shared_from_this(), connection, line = std::move(line)] {
    switch (sync::classifyRequest(line)) {
      case sync::Request::PutJob:
        self->reply(connection, self->store_.storeJob(sync::putJobRecord(line))
                                    ? sync::kOkayReply
                                    : sync::kErrorReply);
        break;
      case sync::Request::GetIdsTimestamp:
        self->reply(connection, self->store_.changeTimeReply());
        break;
      default:
        if (const auto ids = self->store_.idListReply()) {
          self->reply(connection, *ids);
        } else {
          // An empty list would make the agent drop its own; closing makes it keep it and retry.
          connection->disconnect();
          return;
        }
        break;
    }
    self->readLine(connection);
  });
}

}  // namespace qp::server
