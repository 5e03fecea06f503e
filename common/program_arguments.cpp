/*
 * Prints a program's usage line and turns unwanted arguments into an exit status. refuseArguments
 * asks asksForHelp once and lets the answer choose both the stream and the status.
 */
#include "common/program_arguments.h"

#include <cstring>

namespace qp {

void printUsage(std::FILE* out, const char* argv0, std::string_view synopsis) {
  const char* slash = std::strrchr(argv0, '/');
  // The length is passed explicitly because a string_view need not end in a null.
  std::fprintf(out, "Usage: %s%s%.*s\n", slash ? slash + 1 : argv0, synopsis.empty() ? "" : " ",
               static_cast<int>(synopsis.size()), synopsis.data());
}

bool asksForHelp(int argc, const char* const* argv) {
  return argc == 2 && std::strcmp(argv[1], "--help") == 0;
}

std::optional<int> refuseArguments(int argc, const char* const* argv, std::string_view synopsis,
                                   int refused, std::FILE* out, std::FILE* err) {
  if (argc <= 1) return std::nullopt;
  const bool help = asksForHelp(argc, argv);
  printUsage(help ? out : err, argv[0], synopsis);
  return help ? 0 : refused;
}

}  // namespace qp
