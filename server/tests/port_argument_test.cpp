/*
 * Runs portFromArguments on a table of argument lists and compares the port, the exit status and
 * the exact text written to each of two streams. The streams are in memory, so no process has to
 * be started and each case sees only its own output.
 */
#include "server/port_argument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qp::server {
namespace {

// What portFromArguments chose and wrote.
struct Outcome {
  PortChoice choice;
  std::string out;
  std::string err;
};

Outcome choose(std::vector<const char*> arguments) {
  // The program name takes argv[0], so an empty list in the table means a count of one.
  arguments.insert(arguments.begin(), "/usr/sbin/quirepadserver");
  char* outText = nullptr;
  char* errText = nullptr;
  std::size_t outSize = 0, errSize = 0;
  std::FILE* out = open_memstream(&outText, &outSize);
  std::FILE* err = open_memstream(&errText, &errSize);
  // The call runs while the outcome is being built; its two texts stay empty until the streams are
  // closed.
  Outcome outcome{portFromArguments(int(arguments.size()), arguments.data(), out, err), {}, {}};
  // The buffer pointers and sizes are only dependable after a flush or close, so closing comes
  // before copying. The buffers then belong to the caller, who frees them.
  std::fclose(out);
  std::fclose(err);
  outcome.out.assign(outText, outSize);
  outcome.err.assign(errText, errSize);
  std::free(outText);
  std::free(errText);
  return outcome;
}

TEST(PortArgument, TakesAWholeNumberUpTo65535AndRefusesAnythingElse) {
  const std::string usage = "Usage: quirepadserver [port]\n";
  const struct {
    std::vector<const char*> arguments;
    std::uint16_t port;
    // Without a value the server goes on to start; 0 follows the help text and 2 a refused
    // argument.
    std::optional<int> exitStatus;
    bool usageOnOut, usageOnErr;
  } cases[] = {
      {{}, 0, std::nullopt, false, false},
      {{"0"}, 0, std::nullopt, false, false},
      {{"8080"}, 8080, std::nullopt, false, false},
      {{"65535"}, 65535, std::nullopt, false, false},
      {{"00443"}, 443, std::nullopt, false, false},
      {{"--help"}, 0, 0, true, false},
      // Each of these once gave some port: the low 16 bits of what atoi read.
      {{"65536"}, 0, 2, false, true},
      {{"70000"}, 0, 2, false, true},
      {{"99999999999999999999999"}, 0, 2, false, true},
      {{"-1"}, 0, 2, false, true},
      {{"+443"}, 0, 2, false, true},
      {{" 42"}, 0, 2, false, true},
      {{"42 "}, 0, 2, false, true},
      {{"12ab"}, 0, 2, false, true},
      {{"0x50"}, 0, 2, false, true},
      {{"abc"}, 0, 2, false, true},
      {{""}, 0, 2, false, true},
      {{"-h"}, 0, 2, false, true},
      // More than one argument: the usage line, and the server goes on with a port of its choice.
      {{"1", "2"}, 0, std::nullopt, false, true},
      {{"--help", "8080"}, 0, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const char* a : c.arguments) name += std::string("\"") + a + "\" ";
    SCOPED_TRACE(name);
    const Outcome outcome = choose(c.arguments);
    EXPECT_EQ(outcome.choice.port, c.port);
    EXPECT_EQ(outcome.choice.exitStatus, c.exitStatus);
    EXPECT_EQ(outcome.out, c.usageOnOut ? usage : "");
    EXPECT_EQ(outcome.err, c.usageOnErr ? usage : "");
  }
}

}  // namespace
}  // namespace qp::server
