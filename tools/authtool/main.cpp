// qpAuthTool: writes the agent's settings for all users. See auth_tool.h for its input.
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "common/program_arguments.h"
#include "common/system_log.h"
#include "tools/authtool/auth_tool.h"
#include "tools/authtool/polkit_authority.h"

int main(int argc, char** argv) {
  // Its callers give no argument; "--self-repair" is left to the tool, which refuses it. Anything
  // else is refused before the input is read, with the status of a failure before the command
  // record, since 2 tells the caller that the record came short.
  const bool selfRepair = argc == 2 && std::string_view(argv[1]) == "--self-repair";
  if (!selfRepair) {
    if (const auto status = qp::refuseArguments(argc, argv, "< request", qp::kToolFailed))
      return *status;
  }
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
