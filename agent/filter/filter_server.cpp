#include "agent/filter/filter_server.h"

#include <algorithm>

#include "agent/archive/keyed_archive.h"
#include "agent/filter/filter_line.h"

namespace qp::filter {

using quern::QuernSocket;
using quern::QuernSocketPtr;

std::shared_ptr<FilterServer> FilterServer::make(FilterJobs& jobs, dispatch::QueuePtr jobQueue,
                                                 SystemLog& log, Options options) {
  std::shared_ptr<FilterServer> server(new FilterServer(jobs, std::move(jobQueue), log, options));
  server->listenSocket_ = QuernSocket::make(server, server->socketQueue_);
  return server;
}

FilterServer::FilterServer(FilterJobs& jobs, dispatch::QueuePtr jobQueue, SystemLog& log,
                           Options options)
    : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::DidReadData, Op::DidDisconnect}),
      jobs_(jobs),
      jobQueue_(std::move(jobQueue)),
      log_(log),
      options_(options),
      socketQueue_(dispatch::makeSerialQueue("socketQueue")) {}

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
  // which takes the lock on "socketQueue".
  std::vector<QuernSocketPtr> connections;
  {
    std::lock_guard lock(connectedSocketsLock_);
    connections = connectedSockets_;
  }
  for (const QuernSocketPtr& c : connections) c->disconnect();
}

std::size_t FilterServer::connectionCount() const {
  std::lock_guard lock(connectedSocketsLock_);
  return connectedSockets_.size();
}

void FilterServer::readLine(const QuernSocketPtr& sock) const {
  sock->readDataToData(QuernSocket::CRLFData(), options_.lineTimeoutSeconds, kMaxLineBytes,
                       kLineTag);
}

void FilterServer::didAcceptNewSocket(const QuernSocketPtr&, const QuernSocketPtr& newSocket) {
  {
    std::lock_guard lock(connectedSocketsLock_);
    connectedSockets_.push_back(newSocket);
  }
  readLine(newSocket);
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
      sock->readDataToLength(line.byteCount, -1, kBodyTag);
      return;
    case FilterLine::Kind::JobStatus:
      jobQueue_->async([weak, sock, line = std::move(line)] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        const std::int32_t status = self->jobs_.jobStatus(line.jobId, line.printer);
        const std::string reply = statusReply(status);
        sock->writeData(quern::Bytes(reply.begin(), reply.end()), -1, kReplyTag);
        self->readLine(sock);
      });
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
      // No further read: the connection stays open and idle until the filter closes it.
      return;
  }
}

void FilterServer::handleBody(const QuernSocketPtr& sock, const quern::Bytes& data) {
  // The next line is read while this body is decoded; its callback runs on this queue after this
  // one, so the job is handed on before any command that follows it.
  readLine(sock);
  archive::DecodeResult decoded = archive::decodeJobArchive(data);
  if (!decoded.ok()) {
    log_.error("ERROR: " + decoded.error);
  } else {
    const archive::Dictionary& job = *decoded.root->at("jobDict").asDictionary();
    std::string device;
    if (auto it = job.find("device_name"); it != job.end() && it->second.isText())
      device = *it->second.asText();
    std::weak_ptr<FilterServer> weak = weak_from_this();
    jobQueue_->async([weak, root = std::move(*decoded.root), device = std::move(device)] {
      auto self = weak.lock();
      if (self && !self->closed_) self->jobs_.addJob(root, device);
    });
  }
}

void FilterServer::socketDidDisconnect(const QuernSocketPtr& sock,
                                       const std::optional<quern::QuernSocketError>&) {
  if (!sock || sock == listenSocket_) return;
  std::lock_guard lock(connectedSocketsLock_);
  std::erase(connectedSockets_, sock);
}

}  // namespace qp::filter
