// The command line `quirepadserver [port]`.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qp::server {

// The port to listen on: 0 (the system chooses) without an argument; with one argument, that
// argument read as a decimal number the way atoi reads it (leading blanks and a sign allowed,
// reading stops at the first other character, no number gives 0), keeping its low 16 bits, so
// 70000 gives 4464 and -1 gives 65535. More arguments write "Usage: <name> [port]" to `err` and
// give 0.
std::uint16_t portFromArguments(int argc, const char* const* argv, std::FILE* err);

}  // namespace qp::server
