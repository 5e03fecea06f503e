#include "agent/filter/filter_server.h"

#include <unistd.h>

#include <algorithm>

#include "agent/archive/keyed_archive.h"
#include "agent/filter/filter_line.h"
#include "common/paths.h"

namespace qp::filter {

using quern::QuernSocket;
using quern::QuernSocketPtr;

namespace {
// User ids fill 32 bits: the refusal log keeps the full list's refusals, and those of jobs too
// large to read, under keys above them.
constexpr RefusalLog::Peer kFullKey = RefusalLog::Peer{1} << 32;
constexpr RefusalLog::Peer kJobTooLargeKey = kFullKey + 1;
}  // namespace

std::shared_ptr<FilterServer> FilterServer::make(FilterJobs& jobs, dispatch::QueuePtr jobQueue,
                                                 SystemLog& log, Options options) {
  std::shared_ptr<FilterServer> server(new FilterServer(jobs, std::move(jobQueue), log, options));
  server->listenSocket_ = QuernSocket::make(server, server->socketQueue_);
  return server;
}

FilterServer::FilterServer(FilterJobs& jobs, dispatch::QueuePtr jobQueue, SystemLog& log,
                           Options options)
    : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::NewSocketQueueForConnection, Op::DidReadData,
                           Op::DidWriteData, Op::DidCloseReadStream, Op::DidDisconnect}),
      jobs_(jobs),
      jobQueue_(std::move(jobQueue)),
      log_(log),
      options_(std::move(options)),
      socketQueue_(dispatch::makeSerialQueue("socketQueue")) {
  if (!options_.allowedPeers)
    options_.allowedPeers =
        loadAllowedPeers(Paths::system().cupsConfigFolder() / "cups-files.conf", ::getuid());
}

FilterServer::~FilterServer() {
  close();
}

bool FilterServer::listen(const std::string& path) {
  std::optional<quern::QuernSocketError> error;
  if (listenSocket_->acceptOnPath(path, &error)) return true;
  log_.error("ERROR: Error starting server: " + (error ? error->description : std::string("?")));
  return false;
}

void FilterServer::close() {
  // Job operations still queued for the job queue are dropped from now on: the job table may go
  // before a callback that holds this server has let go of it.
  closed_ = true;
  listenSocket_->disconnect();
  // Copied under the lock, closed outside it: a close reports through the disconnect callback,
  // which takes the lock.
  std::vector<ConnectionPtr> connections;
  {
    std::lock_guard lock(connectedSocketsLock_);
    for (const auto& [sock, c] : connectedSockets_) connections.push_back(c);
  }
  std::sort(
      connections.begin(), connections.end(),
      [](const ConnectionPtr& a, const ConnectionPtr& b) { return a->acceptedAs < b->acceptedAs; });
  for (const ConnectionPtr& c : connections) c->sock->disconnect();
}

std::size_t FilterServer::connectionCount() const {
  std::lock_guard lock(connectedSocketsLock_);
  return connectedSockets_.size();
}

FilterServer::ConnectionPtr FilterServer::connection(const QuernSocketPtr& sock) const {
  std::lock_guard lock(connectedSocketsLock_);
  auto it = connectedSockets_.find(sock.get());
  return it == connectedSockets_.end() ? nullptr : it->second;
}

void FilterServer::readLine(const QuernSocketPtr& sock) const {
  sock->readDataToData(QuernSocket::CRLFData(), options_.lineTimeoutSeconds, kMaxLineBytes,
                       kLineTag);
}

bool FilterServer::peerAllowed(const QuernSocketPtr& sock) {
  std::optional<PeerCredentials> peer;
  sock->performBlock([&] { peer = peerCredentials(sock->socketUFD()); });
  std::lock_guard lock(refusalLogLock_);
  const auto now = RefusalLog::Clock::now();
  if (!peer) {
    // Limited like a refusal of a user of its own, since whatever failed tends to last.
    if (refusalLog_.shouldLog(static_cast<uid_t>(-1), now))
      log_.error("ERROR: A filter connection was closed: its peer could not be checked");
    return false;
  }
  if (isAllowedPeer(peer->uid, *options_.allowedPeers)) return true;
  if (refusalLog_.shouldLog(peer->uid, now))
    log_.warning("Refused a filter connection from user id " + std::to_string(peer->uid) +
                 " (process " + std::to_string(peer->pid) + ")");
  return false;
}

void FilterServer::admit(const QuernSocketPtr& sock, dispatch::QueuePtr queue) {
  // Queued ahead of the first read: the end of the stream closes the connection only once the
  // replies owed are written (see socketDidCloseReadStream()).
  sock->setAutoDisconnectOnClosedReadStream(false);
  auto c = std::make_shared<Connection>();
  c->sock = sock;
  c->queue = std::move(queue);
  std::lock_guard lock(connectedSocketsLock_);
  c->acceptedAs = accepted_++;
  connectedSockets_.emplace(sock.get(), c);
}

void FilterServer::drop(const QuernSocketPtr& sock) {
  {
    std::lock_guard lock(connectedSocketsLock_);
    connectedSockets_.erase(sock.get());
  }
  sock->disconnect();
}

// Asked just before the connection is made, and followed by didAcceptNewSocket() for it before
// the next connection is asked about: both run on "socketQueue". The connection counts from here
// on: it is in the list by the time the next one is asked about, or closed.
dispatch::QueuePtr FilterServer::newSocketQueueForConnectionFromAddress(const quern::Bytes&,
                                                                        const QuernSocketPtr&) {
  const std::size_t open = connectionCount();
  if (open >= options_.maxConnections) {
    accepting_ = Accepting::Refused;
    std::lock_guard lock(refusalLogLock_);
    if (refusalLog_.shouldLog(kFullKey, RefusalLog::Clock::now()))
      log_.warning("Refused a filter connection: " + std::to_string(open) +
                   " connections are open already");
  } else {
    accepting_ = open == 0 ? Accepting::OnJobQueue : Accepting::OnOwnQueue;
  }
  // A refused connection gets a queue of its own too, so that closing it waits for nobody.
  return accepting_ == Accepting::OnJobQueue ? jobQueue_ : nullptr;
}

// Nothing ever waits here for the job queue, which may be busy for as long as a dialog takes: the
// listener goes on accepting meanwhile, and a connection it could not check or count would hold
// its descriptor unchecked.
void FilterServer::didAcceptNewSocket(const QuernSocketPtr&, const QuernSocketPtr& newSocket) {
  switch (accepting_) {
    case Accepting::Refused:
      newSocket->disconnect();  // on its own queue, which has nothing else to do
      return;
    case Accepting::OnOwnQueue:
      // Nothing has been read from the new connection yet: its first read is queued only after
      // its peer is known.
      if (!peerAllowed(newSocket)) {
        newSocket->disconnect();
        return;
      }
      admit(newSocket, socketQueue_);
      readLine(newSocket);
      return;
    case Accepting::OnJobQueue:
      // Queued on the connection's queue ahead of anything else, so every callback of it runs
      // there; its peer is checked there too, once that queue is free.
      newSocket->setDelegateQueue(jobQueue_);
      admit(newSocket, jobQueue_);
      jobQueue_->async([weak = weak_from_this(), newSocket] {
        auto self = weak.lock();
        if (!self || !self->connection(newSocket)) return;  // closed meanwhile
        if (!self->peerAllowed(newSocket)) {
          self->drop(newSocket);
          return;
        }
        self->readLine(newSocket);
      });
      return;
  }
}

void FilterServer::didReadData(const QuernSocketPtr& sock, quern::Bytes data, std::int64_t tag) {
  if (tag == kLineTag) {
    handleLine(sock, data);
  } else if (tag == kBodyTag) {
    handleBody(sock, data);
  }
}

void FilterServer::handleLine(const QuernSocketPtr& sock, const quern::Bytes& data) {
  // The read ends at the first CR LF, which the line does not include.
  const std::size_t length = data.size() >= 2 ? data.size() - 2 : 0;
  FilterLine line = parseFilterLine(std::span(data.data(), length));
  std::weak_ptr<FilterServer> weak = weak_from_this();
  switch (line.kind) {
    case FilterLine::Kind::AddJob:
      sock->readDataToLength(line.byteCount, options_.idleTimeoutSeconds, kBodyTag);
      return;
    case FilterLine::Kind::JobTooLarge:
      // Closed at once rather than read no more, so that the filter is not left waiting for the
      // reply to its status query.
      {
        std::lock_guard lock(refusalLogLock_);
        if (refusalLog_.shouldLog(kJobTooLargeKey, RefusalLog::Clock::now()))
          log_.error("ERROR: Refused a print job of more than " + std::to_string(kMaxJobBytes) +
                     " bytes: its filter connection was closed");
      }
      sock->disconnect();
      return;
    case FilterLine::Kind::JobStatus:
      if (ConnectionPtr c = connection(sock)) {
        {
          std::lock_guard lock(c->lock);
          ++c->repliesOwed;
        }
        jobQueue_->async([weak, c = std::move(c), line = std::move(line)] {
          auto self = weak.lock();
          if (!self || self->closed_) return;
          self->reply(c, self->jobs_.jobStatus(line.jobId, line.printer));
        });
      }
      return;
    case FilterLine::Kind::PrintedJob:
      if (line.hasJob) {
        jobQueue_->async([weak, line = std::move(line)] {
          auto self = weak.lock();
          if (self && !self->closed_) self->jobs_.printedJob(line.jobId, line.printer);
        });
      }
      sock->disconnect();
      return;
    case FilterLine::Kind::RemoveJob:
      sock->disconnect();
      return;
    case FilterLine::Kind::Idle:
      // No further read: the connection stays open and idle until the filter closes it, or the
      // idle time-out does.
      closeWhenIdle(sock);
      return;
  }
}

void FilterServer::closeWhenIdle(const QuernSocketPtr& sock) const {
  ConnectionPtr c = connection(sock);
  if (!c) return;
  // Held by the connection alone, so that it goes with the connection instead of keeping a task
  // of a connection long closed waiting.
  auto timer = dispatch::TimerSource::make(c->queue);
  timer->setEventHandler([weak = std::weak_ptr<Connection>(c)] {
    if (ConnectionPtr idle = weak.lock()) idle->sock->disconnect();
  });
  timer->setTimer(std::chrono::duration_cast<dispatch::Duration>(
      std::chrono::duration<double>(options_.idleTimeoutSeconds)));
  timer->resume();
  std::lock_guard lock(c->lock);
  c->idleClose = std::move(timer);
}

bool FilterServer::Connection::full() const {
  // The room the waiting replies have taken, not only what they fill of it.
  return writing + waiting.capacity() + queuedJobBytes >= kMaxHeldBytes ||
         queuedJobs >= kMaxQueuedJobsPerConnection;
}

bool FilterServer::Connection::readNowOrOwe() {
  lineOwed = full();
  return !lineOwed;
}

bool FilterServer::Connection::readOwedLine() {
  if (!lineOwed || full()) return false;
  lineOwed = false;
  return true;
}

void FilterServer::write(const QuernSocketPtr& sock, quern::Bytes replies) const {
  sock->writeData(std::move(replies), options_.idleTimeoutSeconds, kReplyTag);
}

void FilterServer::reply(const ConnectionPtr& c, std::int32_t status) const {
  const std::string reply = statusReply(status);
  std::optional<quern::Bytes> now;
  bool readNow;
  bool close;
  {
    // Counted before the write is queued, so that its completion always finds it.
    std::lock_guard lock(c->lock);
    --c->repliesOwed;
    if (c->writing == 0) {
      c->writing = reply.size();
      now.emplace(reply.begin(), reply.end());
    } else {
      c->waiting.insert(c->waiting.end(), reply.begin(), reply.end());
    }
    readNow = c->readNowOrOwe();
    // Behind a write still out, the close waits for that write (see didWriteDataWithTag()).
    close = now && c->lastReplyMade();
  }
  if (now) write(c->sock, std::move(*now));
  if (close)
    c->sock->disconnectAfterWriting();
  else if (readNow)
    readLine(c->sock);
}

void FilterServer::didWriteDataWithTag(const QuernSocketPtr& sock, std::int64_t tag) {
  if (tag != kReplyTag) return;
  ConnectionPtr c = connection(sock);
  if (!c) return;
  quern::Bytes next;
  bool readNow = false;
  bool close = false;
  {
    std::lock_guard lock(c->lock);
    next = std::exchange(c->waiting, {});
    // The write holds its bytes alone, without the room the buffer kept for more.
    next.shrink_to_fit();
    c->writing = next.size();
    readNow = c->readOwedLine();
    close = c->lastReplyMade();
  }
  if (!next.empty()) write(sock, std::move(next));
  if (close)
    sock->disconnectAfterWriting();
  else if (readNow)
    readLine(sock);
}

// The peer sends no more. With a reply still to make, or one still being written, the last of
// them closes the connection (see reply() and didWriteDataWithTag()); a close queued now would
// drop them.
void FilterServer::socketDidCloseReadStream(const QuernSocketPtr& sock) {
  ConnectionPtr c = connection(sock);
  if (!c) return;  // closing already
  bool close;
  {
    std::lock_guard lock(c->lock);
    c->stoppedSending = true;
    close = c->repliesOwed == 0 && c->writing == 0;
  }
  if (close) sock->disconnectAfterWriting();
}

void FilterServer::handleBody(const QuernSocketPtr& sock, const quern::Bytes& data) {
  ConnectionPtr c = connection(sock);
  if (!c) return;  // the connection is closing
  archive::DecodeResult decoded = archive::decodeJobArchive(data);
  if (!decoded.ok()) {
    log_.error("ERROR: " + decoded.error);
  } else {
    const archive::Dictionary& job = *decoded.root->at("jobDict").asDictionary();
    std::string device;
    if (auto it = job.find("device_name"); it != job.end() && it->second.isText())
      device = *it->second.asText();
    const std::size_t held = archive::heldBytes(*decoded.root);
    {
      std::lock_guard lock(c->lock);
      ++c->queuedJobs;
      c->queuedJobBytes += held;
    }
    std::weak_ptr<FilterServer> weak = weak_from_this();
    jobQueue_->async([weak, c, root = std::move(*decoded.root), device = std::move(device), held] {
      auto self = weak.lock();
      if (self && !self->closed_) self->addJob(c, root, device, held);
    });
  }
  // The next line's callback runs on this queue after this one, so the job is handed on before
  // any command that follows it.
  bool readNow;
  {
    std::lock_guard lock(c->lock);
    readNow = c->readNowOrOwe();
  }
  if (readNow) readLine(sock);
}

void FilterServer::addJob(const ConnectionPtr& c, const archive::Dictionary& root,
                          const std::string& device, std::size_t heldBytes) const {
  jobs_.addJob(root, device);
  bool readNow;
  {
    std::lock_guard lock(c->lock);
    --c->queuedJobs;
    c->queuedJobBytes -= heldBytes;
    readNow = c->readOwedLine();
  }
  if (readNow) readLine(c->sock);
}

void FilterServer::socketDidDisconnect(const QuernSocketPtr& sock,
                                       const std::optional<quern::QuernSocketError>&) {
  if (!sock || sock == listenSocket_) return;
  std::lock_guard lock(connectedSocketsLock_);
  connectedSockets_.erase(sock.get());
}

}  // namespace qp::filter
