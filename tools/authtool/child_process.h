// Runs a program with a fixed argument vector (never through a shell) and waits for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// Runs `command` (command[0] is an absolute path) with its standard input on a pipe that gets
// `head`, then everything read from `input` until its end, then end of input. A child that
// stops reading early is no failure. Returns the child's exit status; nullopt when it could not
// be started or did not exit normally.
std::optional<int> runFeedingInput(const std::vector<std::string>& command, std::string_view head,
                                   int input);

// Runs `command` with standard input from /dev/null; its exit status as above.
std::optional<int> runWithoutInput(const std::vector<std::string>& command);

}  // namespace qp
