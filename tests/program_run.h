// One run of a built program as a user would start it: its output, its exit status, a time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qp::testing {

struct ProgramRun {
  std::optional<int> exitStatus;  // none when it was killed at the time limit or by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> environment;  // added to this process's own
  // When the test runs as root, the program runs as the user nobody: a program that acted by
  // mistake could then neither rewrite the machine's files nor signal its daemons.
  bool unprivileged = false;
  std::chrono::milliseconds timeLimit = std::chrono::seconds(20);
};

// Runs `program` with `arguments` (argv[0] is `program`) and an empty standard input.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options = {});

}  // namespace qp::testing
