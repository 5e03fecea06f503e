/*
 * Finds services through the Avahi daemon and reports them to a delegate on its own queue. browse
 * stores what to look for, and clientRunning creates the Avahi browser as soon as there is a
 * client, so a browse can be asked for before the daemon answers. onBrowse collects where each
 * name was seen, resolve starts one resolver for each of those places, and endResolving clears up
 * after the last answer, a timeout or a new request. Reports pass through deliver, which drops
 * those of a browse that has ended.
 */
#include "common/dnssd/avahi_browser.h"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace qp::dnssd {
namespace {

// Builds the raw bytes of a socket address. The port arrives in host order and is converted; the
// address bytes are copied as they are. An address that is not IPv4 is read as IPv6.
SocketAddress socketAddressOf(const AvahiAddress& address, std::uint16_t port,
                              AvahiIfIndex interface) {
  if (address.proto == AVAHI_PROTO_INET) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = address.data.ipv4.address;  // already in network order
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in);
    return SocketAddress(bytes, bytes + sizeof in);
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, address.data.ipv6.address, sizeof in6.sin6_addr);
  // A link-local address is only reachable through the interface it was found on.
  if (IN6_IS_ADDR_LINKLOCAL(&in6.sin6_addr) && interface > 0)
    in6.sin6_scope_id = static_cast<std::uint32_t>(interface);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6);
  return SocketAddress(bytes, bytes + sizeof in6);
}

}  // namespace

AvahiBrowser::AvahiBrowser(SystemLog& log, dispatch::QueuePtr delegateQueue)
    : log_(log),
      queue_(std::move(delegateQueue)),
      delivering_(std::make_shared<std::atomic<bool>>(true)),
      connection_(log, *this, "finding the sync server") {
  // Created without a time, so it stays idle until resolve arms it. It has to exist before the
  // connection starts, because clientLost reaches endResolving, which updates it.
  resolveTimeout_ = connection_.poll()->timeout_new(connection_.poll(), nullptr,
                                                    &AvahiBrowser::onResolveTimeout, this);
  connection_.start();
}

// The flag is cleared first, so reports still waiting in the queue find it false and do nothing.
// The timer is freed after the stop, because callbacks up to then may still use it.
AvahiBrowser::~AvahiBrowser() {
  delivering_->store(false);
  connection_.stop();
  connection_.poll()->timeout_free(resolveTimeout_);
}

// The flag and the delegate are captured as they are now, but the flag is tested when the call
// runs. A report queued before a stop or a new browse is therefore dropped later, and a null
// delegate is skipped.
template <typename F>
void AvahiBrowser::deliver(F&& call) {
  queue_->async([delivering = delivering_, delegate = delegate_, call = std::forward<F>(call)] {
    if (delivering->load() && delegate) call(*delegate);
  });
}

void AvahiBrowser::browse(std::string type, std::string domain, ServiceBrowserDelegate* delegate) {
  connection_.locked([&] {
    stopBrowsing();
    delivering_->store(false);
    // A new flag and not the old one set back to true: reports queued for the previous browse hold
    // the old flag, and reusing it would let them through.
    delivering_ = std::make_shared<std::atomic<bool>>(true);
    delegate_ = delegate;
    type_ = std::move(type);
    domain_ = std::move(domain);
    browsing_ = true;
    if (AvahiClient* client = connection_.client()) clientRunning(client);
  });
}

// Clearing browsing_ keeps a later clientRunning from starting the browse again.
void AvahiBrowser::stop() {
  connection_.locked([&] {
    delivering_->store(false);
    stopBrowsing();
    browsing_ = false;
  });
}

// Emptying found_ matters for the next browser: a name that still had instances here would not be
// reported as found again. The delegate gets no removal for the names dropped.
void AvahiBrowser::stopBrowsing() {
  endResolving(false);
  if (browser_) avahi_service_browser_free(browser_);
  browser_ = nullptr;
  found_.clear();
}

void AvahiBrowser::clientRunning(AvahiClient* client) {
  // Does nothing when no browse is wanted or one is already running; a second browser would
  // overwrite the pointer to the first, which could then not be freed.
  if (!browsing_ || browser_) return;
  browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                       domain_.empty() ? nullptr : domain_.c_str(),
                                       AvahiLookupFlags(0), &AvahiBrowser::onBrowse, this);
  if (!browser_)
    log_.error("DNS-SD: cannot browse for " + type_ + ": " +
               avahi_strerror(avahi_client_errno(client)));
}

// browsing_ stays true, and so do the type and domain, so the next clientRunning resumes the same
// browse.
void AvahiBrowser::clientLost() {
  // Found services are reported again once the daemon is back.
  stopBrowsing();
}

void AvahiBrowser::onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                            AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                            const char*, const char* domain, AvahiLookupResultFlags, void* self) {
  auto& b = *static_cast<AvahiBrowser*>(self);
  if (browser != b.browser_) return;
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      // A name arrives once for each interface, protocol and domain that carries it. Seen over
      // IPv4 and IPv6 on one interface, it gives two instances but one serviceFound, and
      // serviceRemoved follows only when both are gone.
      auto& instances = b.found_[name];
      if (instances.empty()) {
        b.deliver([n = std::string(name)](ServiceBrowserDelegate& d) { d.serviceFound(n); });
      }
      instances.push_back({interface, protocol, domain});
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      const auto it = b.found_.find(name);
      if (it == b.found_.end()) break;
      std::erase_if(it->second, [&](const Instance& i) {
        return i.interface == interface && i.protocol == protocol && i.domain == domain;
      });
      if (it->second.empty()) {
        b.found_.erase(it);
        b.deliver([n = std::string(name)](ServiceBrowserDelegate& d) { d.serviceRemoved(n); });
      }
      break;
    }
    case AVAHI_BROWSER_FAILURE:
      b.log_.error(std::string("DNS-SD: browsing failed: ") +
                   avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
      break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
      break;
  }
}

void AvahiBrowser::resolve(const std::string& name, std::chrono::milliseconds timeout) {
  connection_.locked([&] {
    // One resolve at a time: an earlier one still under way ends without a report to the delegate.
    endResolving(false);
    AvahiClient* client = connection_.client();
    if (!client) return;
    resolving_.name = name;
    // Every interface and protocol that carries the name; the daemon's choice when none is known.
    std::vector<Instance> instances = {{AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, domain_}};
    if (const auto it = found_.find(name); it != found_.end()) instances = it->second;
    for (const Instance& i : instances) {
      if (AvahiServiceResolver* r = avahi_service_resolver_new(
              client, i.interface, i.protocol, name.c_str(), type_.c_str(),
              i.domain.empty() ? nullptr : i.domain.c_str(), AVAHI_PROTO_UNSPEC,
              AvahiLookupFlags(0), &AvahiBrowser::onResolve, this))
        resolving_.resolvers.push_back(r);
    }
    // Armed even if no resolver could be created, so the delegate still hears serviceNotResolved
    // when the time is up.
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(timeout.count()), 0);
    connection_.poll()->timeout_update(resolveTimeout_, &when);
  });
}

void AvahiBrowser::onResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                             AvahiResolverEvent event, const char*, const char*, const char*,
                             const char*, const AvahiAddress* address, std::uint16_t port,
                             AvahiStringList*, AvahiLookupResultFlags, void* self) {
  auto& b = *static_cast<AvahiBrowser*>(self);
  auto& resolvers = b.resolving_.resolvers;
  const auto it = std::find(resolvers.begin(), resolvers.end(), resolver);
  // Ignores a resolver that is no longer on the list, so an answer is not added to a different
  // request.
  if (it == resolvers.end()) return;
  resolvers.erase(it);
  avahi_service_resolver_free(resolver);  // one answer per resolver is all we want
  if (event == AVAHI_RESOLVER_FOUND && address) {
    auto& addresses = b.resolving_.addresses;
    SocketAddress found = socketAddressOf(*address, port, interface);
    if (std::find(addresses.begin(), addresses.end(), found) == addresses.end()) {
      addresses.push_back(std::move(found));
      // Sends the whole list so far, copied, because resolving_ may be reset before the queue runs
      // the call. Two different addresses give a report with one and then a report with both; a
      // repeated address gives none.
      b.deliver([n = b.resolving_.name, a = addresses](ServiceBrowserDelegate& d) {
        d.serviceResolved(n, a);
      });
    }
  }
  if (resolvers.empty()) b.endResolving(true);
}

void AvahiBrowser::onResolveTimeout(AvahiTimeout*, void* self) {
  static_cast<AvahiBrowser*>(self)->endResolving(true);
}

// Disarms the timer, frees the resolvers still waiting and forgets the request. A failure is
// reported only for a named request without any address, so a timeout after a partial answer stays
// silent. As the name is cleared at the end, a second call reports nothing.
void AvahiBrowser::endResolving(bool reportFailure) {
  connection_.poll()->timeout_update(resolveTimeout_, nullptr);
  for (AvahiServiceResolver* r : resolving_.resolvers) avahi_service_resolver_free(r);
  if (reportFailure && !resolving_.name.empty() && resolving_.addresses.empty()) {
    deliver([n = resolving_.name](ServiceBrowserDelegate& d) { d.serviceNotResolved(n); });
  }
  resolving_ = {};
}

}  // namespace qp::dnssd
