/*
 * Translates log levels into syslog priorities and passes messages on to syslog(3), whose
 * connection is opened on construction and closed on destruction.
 */
#include "common/system_log.h"

#include <syslog.h>

namespace qp {
namespace {

int priorityOf(SystemLog::Level level) {
  switch (level) {
    case SystemLog::Level::Error:
      return LOG_ERR;
    case SystemLog::Level::Warning:
      return LOG_WARNING;
    case SystemLog::Level::Notice:
      return LOG_NOTICE;
    case SystemLog::Level::Info:
      return LOG_INFO;
    case SystemLog::Level::Debug:
      return LOG_DEBUG;
  }
  return LOG_NOTICE;
}

}  // namespace

Syslog::Syslog(std::string ident) : ident_(std::move(ident)) {
  openlog(ident_.c_str(), LOG_PID, LOG_USER);
}

Syslog::~Syslog() {
  closelog();
}

void Syslog::log(Level level, std::string_view message) {
  // A string_view need not end in a null byte, so the precision bounds the read; the fixed format
  // keeps percent signs in a message literal.
  syslog(priorityOf(level), "%.*s", static_cast<int>(message.size()), message.data());
}

Syslog& Syslog::shared() {
  static Syslog log("quirePad");
  return log;
}

}  // namespace qp
