#include "server/port_argument.h"

#include <charconv>
#include <cstring>

#include "common/program_arguments.h"

namespace qp::server {

namespace {
constexpr const char* kSynopsis = "[port]";
}

PortChoice portFromArguments(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  if (argc > 2) {
    printUsage(err, argv[0], kSynopsis);
    return {};
  }
  if (argc < 2) return {};
  if (asksForHelp(argc, argv)) {
    printUsage(out, argv[0], kSynopsis);
    return {.exitStatus = 0};
  }
  // from_chars takes neither blanks nor a sign, and reports a value past 65535 as out of range.
  const char* text = argv[1];
  const char* end = text + std::strlen(text);
  std::uint16_t port = 0;
  const auto [stop, error] = std::from_chars(text, end, port);
  if (error != std::errc() || stop != end) {
    printUsage(err, argv[0], kSynopsis);
    return {.exitStatus = kUsageStatus};
  }
  return {.port = port, .exitStatus = std::nullopt};
}

}  // namespace qp::server
