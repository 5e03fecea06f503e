#include "common/dnssd/avahi_connection.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>

#include <stdexcept>

namespace qp::dnssd {
namespace {

// How long to wait before trying again when there is no bus to reach the daemon through.
constexpr std::chrono::seconds kRetryDelay{5};

}  // namespace

AvahiConnection::AvahiConnection(SystemLog& log, Listener& listener, std::string what)
    : log_(log), listener_(listener), what_(std::move(what)), thread_(avahi_threaded_poll_new()) {
  if (!thread_) throw std::runtime_error("DNS-SD: cannot create the event thread");
  retry_ = poll()->timeout_new(poll(), nullptr, &AvahiConnection::onRetry, this);
}

AvahiConnection::~AvahiConnection() {
  stop();
  poll()->timeout_free(retry_);
  avahi_threaded_poll_free(thread_);
}

void AvahiConnection::stop() {
  if (stopped_) return;
  stopped_ = true;
  avahi_threaded_poll_stop(thread_);
  // The thread is gone: what is left is freed here without a lock.
  if (client_) {
    listener_.clientLost();
    avahi_client_free(client_);
    client_ = nullptr;
  }
}

AvahiClient* AvahiConnection::client() const {
  return client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING ? client_ : nullptr;
}

const AvahiPoll* AvahiConnection::poll() const {
  return avahi_threaded_poll_get(thread_);
}

void AvahiConnection::start() {
  connect();  // before the thread runs, so no lock is needed
  avahi_threaded_poll_start(thread_);
}

void AvahiConnection::locked(const std::function<void()>& task) {
  avahi_threaded_poll_lock(thread_);
  task();
  avahi_threaded_poll_unlock(thread_);
}

void AvahiConnection::connect() {
  int error = 0;
  // Without a daemon NO_FAIL waits for one; without a bus the call fails and we try again later.
  AvahiClient* client =
      avahi_client_new(poll(), AVAHI_CLIENT_NO_FAIL, &AvahiConnection::onClientState, this, &error);
  if (!client) {
    if (!complained_) {
      log_.warning("DNS-SD unavailable for " + what_ + " (" + avahi_strerror(error) +
                   "); trying again every few seconds");
      complained_ = true;
    }
    scheduleRetry(kRetryDelay);
    return;
  }
  client_ = client;
  if (avahi_client_get_state(client) == AVAHI_CLIENT_FAILURE) scheduleRetry(kRetryDelay);
}

void AvahiConnection::scheduleRetry(std::chrono::milliseconds delay) {
  timeval when{};
  avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
  poll()->timeout_update(retry_, &when);
}

void AvahiConnection::onRetry(AvahiTimeout*, void* self) {
  auto& connection = *static_cast<AvahiConnection*>(self);
  connection.poll()->timeout_update(connection.retry_, nullptr);
  if (connection.client_) {  // a lost connection: free it outside its own callback
    connection.listener_.clientLost();
    avahi_client_free(connection.client_);
    connection.client_ = nullptr;
  }
  connection.connect();
}

// Runs on the thread, or inside avahi_client_new() before client_ is set: use `client`.
void AvahiConnection::onClientState(AvahiClient* client, AvahiClientState state, void* self) {
  auto& connection = *static_cast<AvahiConnection*>(self);
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (connection.complained_) {
        connection.log_.notice("DNS-SD daemon available again for " + connection.what_);
        connection.complained_ = false;
      }
      connection.listener_.clientRunning(client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      connection.listener_.clientHostChanging(client);
      break;
    case AVAHI_CLIENT_CONNECTING:
      if (!connection.complained_) {
        connection.log_.warning("DNS-SD daemon not running; " + connection.what_ +
                                " waits for it to start");
        connection.complained_ = true;
      }
      break;
    case AVAHI_CLIENT_FAILURE:
      if (!connection.complained_) {
        connection.log_.warning("DNS-SD connection lost for " + connection.what_ + " (" +
                                avahi_strerror(avahi_client_errno(client)) + "); reconnecting");
        connection.complained_ = true;
      }
      // Freeing the client inside its own callback is not allowed: reconnect from the timer. A
      // failure inside avahi_client_new() is connect()'s to handle.
      if (client == connection.client_) connection.scheduleRetry(std::chrono::milliseconds(0));
      break;
  }
}

}  // namespace qp::dnssd
