/*
 * Keeps one service registered with the Avahi daemon by working from a stored request, so a
 * registration lost with the daemon can be made again. publish() stores the request and registers
 * at once if the client is running; if it is not, clientRunning() registers later. The group's
 * state callback then records the confirmed name, or picks another name and registers again. The
 * request, the group and the confirmed name are shared between callers and the connection's
 * thread, so callers reach them only through locked(), while the callbacks already hold that lock.
 */
#include "common/dnssd/avahi_publisher.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace qp::dnssd {

AvahiPublisher::AvahiPublisher(SystemLog& log) : log_(log), connection_(log, *this, "publishing") {
  connection_.start();
}

AvahiPublisher::~AvahiPublisher() {
  connection_.stop();
}

void AvahiPublisher::publish(Registration registration) {
  connection_.locked([&] {
    // Dropping the old group first also clears the published name, so publishedName() gives ""
    // until the daemon confirms the new registration.
    dropGroup();
    wanted_ = std::move(registration);
    if (AvahiClient* client = connection_.client()) registerService(client);
  });
}

void AvahiPublisher::withdraw() {
  connection_.locked([&] {
    dropGroup();
    wanted_.reset();
  });
}

std::string AvahiPublisher::publishedName() {
  std::string name;
  connection_.locked([&] { name = published_; });
  return name;
}

void AvahiPublisher::clientRunning(AvahiClient* client) {
  if (wanted_ && !group_) registerService(client);
}

void AvahiPublisher::clientHostChanging(AvahiClient*) {
  // The daemon withdraws what we published while it renames the host; publish again once it runs.
  dropGroup();
}

void AvahiPublisher::clientLost() {
  dropGroup();
}

void AvahiPublisher::dropGroup() {
  // wanted_ is left alone here, which is what lets clientRunning() publish again after a host
  // rename or a lost connection.
  if (group_) avahi_entry_group_free(group_);
  group_ = nullptr;
  published_.clear();
}

void AvahiPublisher::registerService(AvahiClient* client) {
  Registration& r = *wanted_;
  // The host name is written into the stored request, so later registrations start from it, or
  // from the alternative that a collision put there.
  if (r.name.empty()) r.name = avahi_client_get_host_name(client);
  if (!group_) group_ = avahi_entry_group_new(client, &AvahiPublisher::onGroupState, this);
  if (!group_) {
    log_.error(std::string("DNS-SD: cannot publish: ") +
               avahi_strerror(avahi_client_errno(client)));
    return;
  }
  AvahiStringList* txt = nullptr;
  for (const auto& [key, value] : r.txt)
    txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
  int error = avahi_entry_group_add_service_strlst(
      group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), r.name.c_str(),
      r.type.c_str(), r.domain.empty() ? nullptr : r.domain.c_str(), nullptr, r.port, txt);
  avahi_string_list_free(txt);
  // This collision comes back as a return value, so it is handed to the state handler by hand. The
  // two functions call each other until a name is accepted.
  if (error == AVAHI_ERR_COLLISION) {  // a local service holds the name already
    onGroupState(group_, AVAHI_ENTRY_GROUP_COLLISION, this);
    return;
  }
  // The commit runs only if adding succeeded, and error then holds whichever step failed.
  if (error < 0 || (error = avahi_entry_group_commit(group_)) < 0)
    log_.error(std::string("DNS-SD: cannot publish \"") + r.name + "\": " + avahi_strerror(error));
}

void AvahiPublisher::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
  auto& publisher = *static_cast<AvahiPublisher*>(self);
  // Ignores callbacks for a group that group_ does not hold, such as one arriving while
  // avahi_entry_group_new() is still running.
  if (group != publisher.group_ || !publisher.wanted_) return;
  Registration& r = *publisher.wanted_;
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      publisher.published_ = r.name;
      publisher.log_.notice("DNS-SD: published \"" + r.name + "\" (" + r.type + " in " + r.domain +
                            ", port " + std::to_string(r.port) + ")");
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      char* other = avahi_alternative_service_name(r.name.c_str());
      publisher.log_.warning("DNS-SD: the name \"" + r.name +
                             "\" is taken on the network; publishing as \"" + other + "\"");
      r.name = other;
      avahi_free(other);
      // The reset empties the group but keeps it, so registerService() reuses it for the new name.
      avahi_entry_group_reset(group);
      publisher.registerService(avahi_entry_group_get_client(group));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      publisher.log_.error(std::string("DNS-SD: publication failed: ") +
                           avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
      break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
      break;
  }
}

}  // namespace qp::dnssd
