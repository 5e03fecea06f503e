// Signalling processes by name: how the privileged tools make CUPS reread its configuration and
// stop the per-user agents. No shell and no command line is involved, so nothing outside can change
// what is signalled; tests put a fake in its place so that no real cupsd is ever touched.
#pragma once

#include <string_view>

namespace qp::ppd {

class ProcessSignaller {
 public:
  virtual ~ProcessSignaller() = default;
  // Sends `signo` to every other process whose name is `name`; how many were signalled.
  virtual int signalByName(std::string_view name, int signo) = 0;
};

// The process names the tools signal.
inline constexpr std::string_view kCupsDaemon = "cupsd";
inline constexpr std::string_view kAgentProcess = "quirePad";

// Scans /proc: a process's name is its kernel command name, or, for a name too long for that, the
// last component of its first argument.
class ProcSignaller final : public ProcessSignaller {
 public:
  int signalByName(std::string_view name, int signo) override;
};

}  // namespace qp::ppd
