#include "server/port_argument.h"

#include <cstdlib>
#include <cstring>

namespace qp::server {

std::uint16_t portFromArguments(int argc, const char* const* argv, std::FILE* err) {
  if (argc == 2) {
    // atoi is strtol cut to int; strtol saturates where atoi's result is undefined.
    const long value = std::strtol(argv[1], nullptr, 10);
    return static_cast<std::uint16_t>(static_cast<unsigned long>(value) & 0xFFFFu);
  }
  if (argc > 2) {
    const char* slash = std::strrchr(argv[0], '/');
    std::fprintf(err, "Usage: %s [port]\n", slash ? slash + 1 : argv[0]);
  }
  return 0;
}

}  // namespace qp::server
