#include "agent/sync/sync_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/dnssd/avahi_browser.h"
#include "common/sync/job_record.h"
#include "common/sync/sync_protocol.h"
#include "common/sync/sync_text.h"
#include "common/sync/sync_time_stamp.h"
#include "dispatch/queue.h"

namespace qp::agent {
namespace {

constexpr double kTimeout = std::chrono::duration<double>(sync::kClientTimeout).count();
constexpr std::chrono::milliseconds kResolveTimeout{5000};

// The longest interval between sessions. The preference is whatever number the user's file holds,
// and a longer one (from about 292 years up) no longer fits the timer's nanoseconds.
constexpr double kMaxDelay = 24 * 60 * 60;

// Whatever answers at the service found by DNS-SD is trusted with this much of the agent's memory
// for one reply, and the session ends beyond it. The list of IDs is the one long reply (the site's
// whole list on one line); the others are a word or a date.
constexpr std::uint64_t kMaxReplyBytes = 64 * 1024;
constexpr std::uint64_t kMaxIdListBytes = 64 * 1024 * 1024;

}  // namespace

std::shared_ptr<SyncController> SyncController::syncController(
    std::filesystem::path database, std::unique_ptr<dnssd::ServiceBrowser> browser, SystemLog& log,
    Clock now) {
  return std::shared_ptr<SyncController>(
      new SyncController(std::move(database), std::move(browser), log, std::move(now)));
}

SyncController::SyncController(std::filesystem::path database,
                               std::unique_ptr<dnssd::ServiceBrowser> browser, SystemLog& log,
                               Clock now)
    : QuernSocketDelegate({Op::DidConnectToHost, Op::DidReadData, Op::DidDisconnect}),
      database_(database),
      db_(database),
      browser_(std::move(browser)),
      log_(log),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {
  if (!db_.isOpen()) {
    std::fprintf(stderr, "Can't open database: %s\n", db_.openError().c_str());
    std::fprintf(stderr, "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
  }
}

SyncController::~SyncController() {
  if (importCancel_) *importCancel_ = true;
  if (syncTimer_) syncTimer_->cancel();
  if (browsing_) browser_->stop();
}

void SyncController::setDelay(double seconds) {
  // A value that is no number at all counts as the absent one.
  const double delay = seconds == 0 || !std::isfinite(seconds) ? 150
                       : seconds < 20                          ? 20
                                                               : std::min(seconds, kMaxDelay);
  if (delay == syncDelay_) return;
  syncDelay_ = delay;
  if (syncTimer_) {
    syncTimer_->cancel();
    scheduleTimer();
  }
}

void SyncController::scheduleTimer() {
  const auto interval =
      std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(syncDelay_));
  syncTimer_ = dispatch::TimerSource::make(dispatch::mainQueue());
  syncTimer_->setEventHandler([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->syncHandler();
  });
  syncTimer_->setTimer(interval, interval);
  syncTimer_->resume();
}

void SyncController::run() {
  browsing_ = true;
  browser_->browse(std::string(sync::kServiceType), serviceDomain_, this);
}

void SyncController::stop() {
  if (browsing_) browser_->stop();
  browsing_ = false;
  untried_.clear();                              // a connect that ends now ends the session
  if (asyncSocket_) asyncSocket_->disconnect();  // its disconnect callback drops it
  if (importCancel_) *importCancel_ = true;      // it stops at its next transaction
  if (syncTimer_) syncTimer_->cancel();
  syncTimer_.reset();
}

// --- DNS-SD ---

void SyncController::serviceFound(const std::string& name) {
  if (name != serviceName_) return;
  service_ = name;
  addresses_.clear();
  browser_->resolve(name, kResolveTimeout);
}

void SyncController::serviceRemoved(const std::string& name) {
  if (name != serviceName_) return;
  // A session that runs goes on to its end.
  if (syncTimer_) syncTimer_->cancel();
  syncTimer_.reset();
  service_.reset();
}

void SyncController::serviceResolved(const std::string& name,
                                     const std::vector<dnssd::SocketAddress>& addresses) {
  if (!service_ || name != *service_) return;
  addresses_ = addresses;
  if (!syncTimer_) scheduleTimer();
  syncHandler();  // a session at once, also when the timer already ran
}

void SyncController::serviceNotResolved(const std::string&) {
  log_.notice("Did not resolve");
}

// --- Sessions ---

void SyncController::syncHandler() {
  if (asyncSocket_) return;  // one session at a time
  syncJobID_ = 0;
  listAsked_ = false;
  untried_ = addresses_;
  connectToNextAddress();
}

// A connect only starts here; whether it succeeds shows later, so an address that refuses or never
// answers gives way to the next one from the disconnect callback. Each attempt has a socket of its
// own, which keeps a late callback of an abandoned one from passing for the session's.
void SyncController::connectToNextAddress() {
  asyncSocket_.reset();
  while (!untried_.empty()) {
    auto sock = quern::QuernSocket::make(weak_from_this(), dispatch::mainQueue());
    const dnssd::SocketAddress address = std::move(untried_.front());
    untried_.erase(untried_.begin());
    if (sock->connectToAddress(address, kTimeout)) {
      asyncSocket_ = std::move(sock);
      return;
    }
  }
  // None left: the next tick tries again.
}

void SyncController::send(std::string_view line) {
  asyncSocket_->writeData(quern::Bytes(line.begin(), line.end()), kTimeout, 0);
}

void SyncController::readReply(std::int64_t tag) {
  const std::uint64_t limit = tag == kIdsTag ? kMaxIdListBytes : kMaxReplyBytes;
  asyncSocket_->readDataToData(quern::QuernSocket::LFData(), kTimeout, limit, tag);
}

void SyncController::sayByeAndClose() {
  send(sync::kByeLine);
  asyncSocket_->disconnectAfterWriting();
}

void SyncController::didConnectToHost(const quern::QuernSocketPtr& sock, const std::string&,
                                      std::uint16_t) {
  if (sock != asyncSocket_) return;
  untried_.clear();  // from now on a close ends the session
  send(sync::kGetIdsTimestampLine);
  readReply(kTimeStampTag);
}

void SyncController::didReadData(const quern::QuernSocketPtr& sock, quern::Bytes data,
                                 std::int64_t tag) {
  if (sock != asyncSocket_) return;
  if (tag == kIdsTag) {
    // Checked with the rest of the list, off the main thread: it may be tens of megabytes.
    idsHandler(std::move(data));
    return;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  // Within `data`, which outlives the handlers; nothing when the bytes are not text.
  std::optional<std::string_view> reply;
  if (sync::isValidUtf8(bytes)) reply = sync::stripLine(bytes);
  switch (tag) {
    case kTimeStampTag:
      idsTimeStampHandler(reply);
      break;
    case kPutJobTag:
      putJobHandler(reply);
      break;
    default:
      break;
  }
}

void SyncController::socketDidDisconnect(const quern::QuernSocketPtr& sock,
                                         const std::optional<quern::QuernSocketError>& error) {
  if (!sock || sock != asyncSocket_) return;
  if (error && error->domain == quern::kQuernSocketErrorDomain &&
      error->code == quern::kQuernSocketReadMaxedOutError) {
    log_.notice("The server's reply was too long");
    if (listAsked_) listTaken();  // refused: not asked for again until it changes
  }
  listAsked_ = false;
  connectToNextAddress();  // ends the session unless a connect failed and addresses are left
}

void SyncController::idsTimeStampHandler(std::optional<std::string_view> reply) {
  const auto changed = reply ? sync::parseChangeTime(*reply) : std::nullopt;
  const auto now = std::chrono::floor<std::chrono::seconds>(now_());
  // A change time that cannot be read says nothing about the list: keep ours and upload. Nor is
  // the list asked for while the last one is still being stored.
  const bool ask =
      changed && !importing() && (*changed > now ? changed != listChange_ : *changed >= syncDate_);
  if (!ask) {
    doPutJob();
    return;
  }
  requestDate_ = now;
  requestChange_ = changed;
  listAsked_ = true;
  send(sync::kGetIdsLine);
  readReply(kIdsTag);
}

void SyncController::idsHandler(quern::Bytes reply) {
  listAsked_ = false;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  importCancel_ = cancel;
  dispatch::globalQueue()->async([weak = weak_from_this(), database = database_,
                                  reply = std::move(reply), cancel, sock = asyncSocket_] {
    IdListImport result = importIdList(database, reply, *cancel);
    dispatch::mainQueue()->async([weak, result = std::move(result), cancel, sock] {
      auto self = weak.lock();
      if (self && self->importCancel_ == cancel) self->importFinished(result, sock);
    });
  });
}

void SyncController::importFinished(const IdListImport& result, const quern::QuernSocketPtr& sock) {
  importCancel_.reset();
  switch (result.outcome) {
    case IdListImport::Outcome::Stored:
      if (result.skipped > 0)
        log_.warning("Left out " + std::to_string(result.skipped) +
                     " billing IDs of the server's list that hold control characters");
      listTaken();
      break;
    case IdListImport::Outcome::Refused:
      log_.warning("Refused the server's billing-ID list: " + result.message);
      listTaken();
      break;
    case IdListImport::Outcome::Failed:
      // The request time stays: the next session asks again.
      std::fprintf(stderr, "Import error: %s\n", result.message.c_str());
      break;
    case IdListImport::Outcome::Cancelled:
      return;
  }
  // The uploads of the session that asked for the list, unless it has ended meanwhile.
  if (sock && sock == asyncSocket_) doPutJob();
}

void SyncController::listTaken() {
  syncDate_ = requestDate_;
  listChange_ = requestChange_;
}

void SyncController::doPutJob() {
  // The step belongs to this session's socket: should the session end while the step waits and
  // another begin, running it there would upload out of turn and start a second upload chain
  // beside the new session's own, both sending the same oldest row.
  dispatch::mainQueue()->async([weak = weak_from_this(), sock = asyncSocket_] {
    if (auto self = weak.lock()) self->putNextJob(sock);
  });
}

void SyncController::putNextJob(const quern::QuernSocketPtr& sock) {
  if (!sock || sock != asyncSocket_) return;  // its session ended while this step waited
  std::optional<db::Statement> select;
  if (db_.isOpen()) select.emplace(db_, "SELECT * FROM job ORDER BY id ASC LIMIT 1;");
  if (!select || !select->ok()) {
    std::fprintf(stderr, "SQL error: %s\n", db_.errorMessage().c_str());
    sayByeAndClose();
    return;
  }
  if (select->step() != db::Statement::Step::Row) {
    sayByeAndClose();
    return;
  }
  std::vector<sync::RecordField> fields;
  for (int column = 0; column < select->columnCount(); ++column) {
    std::string name = select->columnName(column);
    if (name == "id") {
      syncJobID_ = select->columnInt(column);
    } else {
      fields.push_back({std::move(name), select->columnTextOrNull(column)});
    }
  }
  send(std::string(sync::kPutJobPrefix) + sync::encodeJobRecord(fields) + "\n");
  readReply(kPutJobTag);
}

void SyncController::putJobHandler(std::optional<std::string_view> reply) {
  // Anything but "Okay" ends the uploads: the row stays and leads the next session. The client
  // closes at once: with no reply to wait for it would never notice the server's close, and the
  // session would hold off every later one.
  if (reply != sync::kOkay) {
    asyncSocket_->disconnect();
    return;
  }
  db::Statement remove(db_, "DELETE FROM job WHERE id=?1;");
  remove.bindInt(1, syncJobID_);
  if (!remove.ok() || !remove.run()) {
    std::fprintf(stderr, "SQL error: %s\n", db_.errorMessage().c_str());
    sayByeAndClose();
    return;
  }
  doPutJob();
}

SyncClientFactory makeSyncClientFactory(std::filesystem::path database, SystemLog& log) {
  return [database = std::move(database), &log]() -> std::shared_ptr<SyncClient> {
    return SyncController::syncController(
        database, std::make_unique<dnssd::AvahiBrowser>(log, dispatch::mainQueue()), log);
  };
}

}  // namespace qp::agent
