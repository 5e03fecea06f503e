// qpAuthTool: writes the agent's settings for all users. See auth_tool.h for its input.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/system_log.h"
#include "tools/authtool/auth_tool.h"
#include "tools/authtool/polkit_authority.h"

int main(int argc, char** argv) {
  qp::Syslog log("qpAuthTool");
  // The privileged copy is this very file, run by pkexec.
  char ownPath[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", ownPath, sizeof ownPath);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof ownPath) return qp::kToolFailed;

  qp::PolkitAuthority authority;
  const qp::AuthToolContext context{
      authority,
      log,
      qp::Paths::system(),
      ::geteuid() == 0,
      {"/usr/bin/pkexec", std::string(ownPath, static_cast<std::size_t>(length))},
  };
  return qp::runAuthTool(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO, context);
}
