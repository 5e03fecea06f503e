// The system log. Faults that are not database failures go here; the programs keep no log files
// of their own. Cores take a SystemLog& so that tests can read what was logged.
#pragma once

#include <string>
#include <string_view>

namespace qp {

class SystemLog {
 public:
  enum class Level { Error, Warning, Notice, Info, Debug };
  virtual ~SystemLog() = default;
  virtual void log(Level level, std::string_view message) = 0;

  void error(std::string_view message) { log(Level::Error, message); }
  void warning(std::string_view message) { log(Level::Warning, message); }
  void notice(std::string_view message) { log(Level::Notice, message); }
  void info(std::string_view message) { log(Level::Info, message); }
};

// syslog(3) under the program's identity.
class Syslog final : public SystemLog {
 public:
  explicit Syslog(std::string ident);  // openlog(ident, LOG_PID, LOG_USER)
  ~Syslog() override;
  void log(Level level, std::string_view message) override;

  // The process-wide instance for code that has no log handed to it; "quirePad" until a program
  // opens its own.
  static Syslog& shared();

 private:
  std::string ident_;  // openlog keeps the pointer: the text must outlive the log
};

}  // namespace qp
