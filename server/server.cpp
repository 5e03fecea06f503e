#include "server/server.h"

#include <algorithm>
#include <utility>

#include "common/sync/sync_protocol.h"
#include "common/sync/sync_text.h"

namespace qp::server {
namespace {

// Refusals and closes are logged as those of one peer each: a line a minute at most.
constexpr RefusalLog::Peer kAnyPeer = 0;      // a full server refused a connection
constexpr RefusalLog::Peer kAnyHostFull = 1;  // a host at its share was refused
constexpr RefusalLog::Peer kMadeRoom = 2;     // a session was closed for a new connection
constexpr RefusalLog::Peer kOverBudget = 3;   // a session was closed for the budget

std::shared_ptr<const quern::Bytes> bytesOf(std::string_view text) {
  return std::make_shared<const quern::Bytes>(text.begin(), text.end());
}

// The replies of fixed text, shared by every session: a queued one costs its place in the queue.
struct FixedReplies {
  std::shared_ptr<const quern::Bytes> okay = bytesOf(sync::kOkayReply);
  std::shared_ptr<const quern::Bytes> error = bytesOf(sync::kErrorReply);
  std::shared_ptr<const quern::Bytes> helo = bytesOf(sync::kHeloReply);
  std::shared_ptr<const quern::Bytes> huh = bytesOf(sync::kHuhReply);
};
const FixedReplies& fixedReplies() {
  static const FixedReplies replies;
  return replies;
}

double seconds(Server::Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

std::string describe(const quern::QuernSocketError& error) {
  return error.description + " (" + error.domain + " " + std::to_string(error.code) + ")";
}

}  // namespace

Server::Session::Session(quern::QuernSocketPtr connection, std::string peer, Clock::time_point now,
                         const Limits& limits)
    : socket(std::move(connection)),
      host(std::move(peer)),
      end(now + limits.lifetime),
      idleSince(now),
      input(kMaxLineLength) {}

Server::Server(CentralStore& store, dnssd::ServicePublisher& publisher, SystemLog& log,
               Limits limits)
    : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::DidReadData, Op::DidWriteData,
                           Op::DidCloseReadStream, Op::DidDisconnect}),
      store_(store),
      publisher_(publisher),
      log_(log),
      limits_(limits) {}

void Server::applicationDidFinishLaunching() {
  socketQueue_ = dispatch::makeSerialQueue("socketQueue");
  sweep_ = dispatch::TimerSource::make(socketQueue_);
  sweep_->setEventHandler([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->sweep();
  });
  sweep_->resume();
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
  if (sweep_) sweep_->cancel();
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
  const Clock::time_point now = Clock::now();
  std::string host = newSocket->connectedHost().value_or(std::string());
  if (!makeRoom(host, now)) {
    newSocket->disconnect();
    return;
  }
  {
    std::lock_guard lock(connectedLock_);
    connectedSockets_.push_back(newSocket);
  }
  Session& session =
      sessions_.try_emplace(newSocket.get(), newSocket, std::move(host), now, limits_)
          .first->second;
  if (!sweepArmed_) {
    sweepArmed_ = true;
    sweep_->setTimer(session.end - now);
  }
  // Queued ahead of the first read: a peer that stops sending still gets its replies.
  newSocket->setAutoDisconnectOnClosedReadStream(false);
  readWhenRoom(newSocket, session);  // the server speaks only when spoken to
}

bool Server::makeRoom(const std::string& host, Clock::time_point now) {
  // Counted afresh at each accept: there are at most limits_.sessions sessions, and no count to
  // keep. A session waiting for the database is its peer's turn no longer, so it stays.
  std::size_t ofHost = 0;
  auto longestIdle = sessions_.end(), longestIdleOfHost = sessions_.end();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    const Session& session = it->second;
    const bool same = session.host == host;
    ofHost += same ? 1 : 0;
    if (session.answering) continue;
    const auto idleLonger = [&](Sessions::iterator than) {
      return than == sessions_.end() || session.idleSince < than->second.idleSince;
    };
    if (idleLonger(longestIdle)) longestIdle = it;
    if (same && idleLonger(longestIdleOfHost)) longestIdleOfHost = it;
  }
  Sessions::iterator taken;
  if (ofHost >= limits_.sessionsPerHost) {
    taken = longestIdleOfHost;
    if (taken == sessions_.end()) {
      if (refusals_.shouldLog(kAnyHostFull, now))
        log_.warning("Refused a connection from " + host + ": " +
                     std::to_string(limits_.sessionsPerHost) +
                     " sessions of that host are open already");
      return false;
    }
  } else if (sessions_.size() >= limits_.sessions) {
    taken = longestIdle;
    if (taken == sessions_.end()) {
      if (refusals_.shouldLog(kAnyPeer, now))
        log_.warning("Refused a connection: " + std::to_string(limits_.sessions) +
                     " sessions are open already");
      return false;
    }
  } else {
    return true;
  }
  if (refusals_.shouldLog(kMadeRoom, now))
    log_.notice("Closed a session of " + taken->second.host + ", idle for " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(now - taken->second.idleSince)
                        .count()) +
                " s, to serve a new connection from " + host);
  close(taken);
  return true;
}

void Server::close(Sessions::iterator session) {
  held_ -= session->second.counted;
  const quern::QuernSocketPtr connection = std::move(session->second.socket);
  sessions_.erase(session);
  connection->disconnect();
}

void Server::sweep() {
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> next;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const auto here = it++;
    if (here->second.end <= now)
      close(here);
    else if (!next || here->second.end < *next)
      next = here->second.end;
  }
  sweepArmed_ = next.has_value();
  // A little late is fine: the sessions that end meanwhile go in one sweep.
  if (next)
    sweep_->setTimer(*next - now, dispatch::Duration::zero(), std::chrono::milliseconds(100));
}

void Server::socketDidDisconnect(const quern::QuernSocketPtr& sock,
                                 const std::optional<quern::QuernSocketError>&) {
  if (!sock || sock == asyncSocket_) return;
  if (const auto session = sessions_.find(sock.get()); session != sessions_.end()) {
    held_ -= session->second.counted;
    sessions_.erase(session);
  }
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

bool Server::recount(Session& session) {
  const std::uint64_t holds = session.input.held() + session.request + session.replies * kReplyCost;
  held_ = held_ - session.counted + holds;
  session.counted = holds;
  bool kept = true;
  while (held_ > limits_.budget) {
    const auto largest = std::max_element(
        sessions_.begin(), sessions_.end(),
        [](const auto& a, const auto& b) { return a.second.counted < b.second.counted; });
    if (largest == sessions_.end()) break;
    kept = kept && &largest->second != &session;
    if (refusals_.shouldLog(kOverBudget, Clock::now()))
      log_.warning("Closed a session of " + largest->second.host + " holding " +
                   std::to_string(largest->second.counted) + " bytes: sessions may hold " +
                   std::to_string(limits_.budget) + " bytes in all");
    close(largest);
  }
  return kept;
}

void Server::readWhenRoom(const quern::QuernSocketPtr& connection, Session& session) {
  // Lines that came together are answered in turn, each once the one before allows it.
  bool room;
  for (;;) {
    room = !session.reading && !session.answering && session.unwritten < kMaxUnwrittenReply;
    if (!room) break;
    const std::optional<std::string_view> line = session.input.takeLine();
    if (!line) break;
    session.idleSince = Clock::now();
    session.lineDeadline.reset();
    if (!handleLine(connection, session, *line)) return;
  }
  // Lines taken, replies queued and a request gone to the database change what it holds.
  if (!recount(session) || !room) return;
  if (session.stoppedSending) {
    connection->disconnectAfterWriting();  // a part of a line left is no request
    return;
  }
  const Clock::time_point now = Clock::now();
  if (!session.lineDeadline) session.lineDeadline = now + limits_.lineTimeout;
  session.reading = true;
  // A line that is not whole by its deadline closes the connection, however it trickles in; a
  // deadline already past closes it at once.
  connection->readDataWithTimeout(std::max(seconds(*session.lineDeadline - now), 0.001), nullptr, 0,
                                  kReadChunk, 0);
}

void Server::reply(const quern::QuernSocketPtr& connection, Session& session, Reply bytes) {
  const std::uint64_t cost = std::max<std::uint64_t>(bytes->size(), kReplyCost);
  session.unwritten += cost;
  ++session.replies;
  // The tag is the cost, which the write's completion gives back.
  connection->writeData(std::move(bytes), seconds(limits_.lineTimeout),
                        static_cast<std::int64_t>(cost));
}

void Server::didWriteDataWithTag(const quern::QuernSocketPtr& sock, std::int64_t tag) {
  const auto session = sessions_.find(sock.get());
  if (session == sessions_.end()) return;
  session->second.unwritten -= static_cast<std::uint64_t>(tag);
  --session->second.replies;
  readWhenRoom(sock, session->second);
}

void Server::didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data, std::int64_t) {
  const auto found = sessions_.find(sock.get());
  if (found == sessions_.end()) return;
  Session& session = found->second;
  session.reading = false;
  if (!session.input.append(std::move(data))) {
    // Agents send lines of a few hundred bytes: this is no agent.
    close(found);
    return;
  }
  if (!recount(session)) return;
  readWhenRoom(sock, session);
}

// A read queued when the stream ended stays unfinished: the lines already read are answered, and
// the connection closes after the replies.
void Server::socketDidCloseReadStream(const quern::QuernSocketPtr& sock) {
  const auto found = sessions_.find(sock.get());
  if (found == sessions_.end()) return;
  found->second.stoppedSending = true;
  found->second.reading = false;
  readWhenRoom(sock, found->second);
}

bool Server::handleLine(const quern::QuernSocketPtr& connection, Session& session,
                        std::string_view bytes) {
  // No reply to a line that is not text, and the next line is read.
  if (!sync::isValidUtf8(bytes)) return true;
  const std::string_view line = sync::stripLine(bytes);
  const sync::Request request = sync::classifyRequest(line);
  switch (request) {
    case sync::Request::BarePutJob:
      reply(connection, session, fixedReplies().okay);
      return true;
    case sync::Request::Helo:
      reply(connection, session, fixedReplies().helo);
      return true;
    case sync::Request::Unknown:
      reply(connection, session, fixedReplies().huh);
      return true;
    case sync::Request::Bye:
      close(sessions_.find(connection.get()));
      return false;
    case sync::Request::PutJob:
    case sync::Request::GetIdsTimestamp:
    case sync::Request::GetIds:
      // The next line is read once the database has answered this one.
      session.answering = true;
      session.request = line.size();
      handleOnMainQueue(connection, request, std::string(line));
      return true;
  }
  return true;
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
  socketQueue_->async([self = shared_from_this(), uploads = std::move(uploads),
                       stored = std::move(stored)] {
    for (std::size_t i = 0; i < uploads.size(); ++i)
      self->answered(uploads[i].connection, stored[i] ? fixedReplies().okay : fixedReplies().error);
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
    close(session);
    return;
  }
  session->second.answering = false;
  session->second.request = 0;
  reply(connection, session->second, bytes);
  readWhenRoom(connection, session->second);
}

}  // namespace qp::server
