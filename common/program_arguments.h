// The programs' command lines: the usage line, and the rule for a program that takes no
// arguments, so that a mistyped option never starts a daemon or a reset.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace qp {

// The exit status of a program given arguments it does not take.
inline constexpr int kUsageStatus = 2;

// Writes "Usage: <name>[ <synopsis>]\n" to `out`, <name> being `argv0` after its last "/".
void printUsage(std::FILE* out, const char* argv0, std::string_view synopsis = {});

// Whether the only argument is "--help".
bool asksForHelp(int argc, const char* const* argv);

// For a program that takes no arguments. Without any, nothing: the program goes on. With
// "--help" alone: the usage line on `out` and 0. With anything else: the usage line on `err` and
// `refused`. The result is the status the program exits with at once.
std::optional<int> refuseArguments(int argc, const char* const* argv,
                                   std::string_view synopsis = {}, int refused = kUsageStatus,
                                   std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace qp
