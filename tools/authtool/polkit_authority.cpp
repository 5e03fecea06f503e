#include "tools/authtool/polkit_authority.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/authtool/child_process.h"

namespace qp {
namespace {

std::string readProcFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// polkit names a process by pid, start time and uid, so that a reused pid cannot pass for it.
std::optional<std::string> processSubject(pid_t pid) {
  // The start time is field 22 of stat; the name in field 2 may hold spaces and parentheses.
  const std::string stat = readProcFile(pid, "stat");
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string field, startTime;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 22) startTime = field;
  }
  // The real uid: the first number of the status file's Uid line.
  std::istringstream status(readProcFile(pid, "status"));
  std::string line, uid;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) std::istringstream(line.substr(4)) >> uid;
  }
  if (startTime.empty() || uid.empty()) return std::nullopt;
  return std::to_string(pid) + "," + startTime + "," + uid;
}

}  // namespace

PolkitAuthority::PolkitAuthority(std::string pkcheck) : pkcheck_(std::move(pkcheck)) {}

bool PolkitAuthority::grants(std::string_view right) {
  if (right != "system.preferences") return false;
  const pid_t caller = std::getenv("PKEXEC_UID") ? ::getppid() : ::getpid();
  const std::optional<std::string> subject = processSubject(caller);
  if (!subject) return false;
  const std::optional<int> status =
      runWithoutInput({pkcheck_, "--action-id", std::string(kWriteAllUsersSettingsAction),
                       "--process", *subject, "--allow-user-interaction"});
  return status == 0;
}

}  // namespace qp
