// The command line `quirepadserver [port]`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace qp::server {

struct PortChoice {
  std::uint16_t port = 0;         // 0: the system chooses
  std::optional<int> exitStatus;  // set when the program is to end at once with it
};

// Without an argument: port 0. With one: a whole number from 0 to 65535, digits only; "--help"
// writes the usage line to `out` and ends with 0; anything else writes it to `err` and ends with
// status 2, since a port read some other way would be one nobody asked for. With more arguments
// the usage line goes to `err` and the server goes on with port 0, as it always has.
PortChoice portFromArguments(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace qp::server
