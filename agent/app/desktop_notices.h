// Notices for the user on the desktop: what the user has to know and act on, beside the status
// menu. On the Qt thread only.
#pragma once

#include <string>

namespace qp::agent {

class DesktopNotices {
 public:
  virtual ~DesktopNotices() = default;
  virtual void show(const std::string& summary, const std::string& body) = 0;
};

// Through the desktop's notification service on the session bus, as a critical notice that stays
// until the user closes it. Without a bus or a service nothing shows: the status menu and the
// system log say it all the same.
class FreedesktopNotices final : public DesktopNotices {
 public:
  void show(const std::string& summary, const std::string& body) override;
};

}  // namespace qp::agent
