// Each program's command line, run as built: a program that takes no argument refuses any with
// its usage line and acts on none; "--help" prints the usage line and ends. None of these runs
// may act: the tools run without root rights where they could, and each run must end at once
// with exactly its usage line as output, where a program that went on would log its progress or
// keep running.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tests/program_run.h"

namespace qp::testing {
namespace {

struct Case {
  std::vector<std::string> arguments;
  int exitStatus;
  // Where the usage line goes: standard output, standard error, or nowhere.
  enum { Out, Err, None } usage;
};

std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "\"" + a + "\" ";
  return text.empty() ? "(none)" : text;
}

void expectCases(const std::string& program, const std::string& usage,
                 const std::vector<Case>& cases, const RunOptions& options) {
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    const ProgramRun run = runProgram(program, c.arguments, options);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out, c.usage == Case::Out ? usage : "");
    EXPECT_EQ(run.err, c.usage == Case::Err ? usage : "");
  }
}

// What every program that takes no argument does with some.
std::vector<Case> noArgumentCases(int refused) {
  return {
      {{"--help"}, 0, Case::Out},
      {{"-h"}, refused, Case::Err},
      {{"--version"}, refused, Case::Err},
      {{"now"}, refused, Case::Err},
      {{""}, refused, Case::Err},
      {{"--help", "--help"}, refused, Case::Err},
      {{"--", "--help"}, refused, Case::Err},
  };
}

const RunOptions kTool{.environment = {}, .unprivileged = true};

TEST(CommandLine, ResetToolRefusesEveryArgumentBeforeItStopsOrEditsAnything) {
  expectCases(QP_RESET_PROGRAM, "Usage: qpreset\n", noArgumentCases(2), kTool);
}

TEST(CommandLine, HelperDaemonRefusesEveryArgumentBeforeItStarts) {
  expectCases(QP_HELPER_PROGRAM, "Usage: quirePad-Helper\n", noArgumentCases(2), kTool);
}

// The tool's callers give no argument and read 2 as a short command record; a wrong argument
// ends it with 255 like every failure before the record. Alone, "--self-repair" is still the
// tool's to refuse, quietly, as before.
TEST(CommandLine, AuthToolRefusesArgumentsBeforeItReadsItsInput) {
  std::vector<Case> cases = noArgumentCases(255);
  cases.push_back({{"--self-repair", "x"}, 255, Case::Err});
  cases.push_back({{"--self-repair"}, 255, Case::None});
  expectCases(QP_AUTHTOOL_PROGRAM, "Usage: qpAuthTool < request\n", cases, kTool);
}

TEST(CommandLine, ServerRefusesAPortItCannotListenOnBeforeItCreatesAnyFile) {
  const TempFolder root;
  const std::vector<Case> cases = {
      {{"--help"}, 0, Case::Out}, {{"70000"}, 2, Case::Err}, {{"65536"}, 2, Case::Err},
      {{"-1"}, 2, Case::Err},     {{"abc"}, 2, Case::Err},   {{" 42"}, 2, Case::Err},
      {{"8080x"}, 2, Case::Err},  {{""}, 2, Case::Err},      {{"-h"}, 2, Case::Err},
  };
  expectCases(QP_SERVER_PROGRAM, "Usage: quirepadserver [port]\n", cases,
              {.environment = {"QP_TEST_ROOT=" + root.path().string()}});
  EXPECT_TRUE(std::filesystem::is_empty(root.path())) << "the server created its files";
}

#if defined(QP_AGENT_PROGRAM) && defined(QP_MANAGER_PROGRAM)
// Qt takes its own options first; the same rule holds for what is left.
std::vector<Case> guiCases() {
  std::vector<Case> cases = noArgumentCases(2);
  cases.push_back({{"-platform", "offscreen", "--help"}, 0, Case::Out});
  cases.push_back({{"-platform", "offscreen", "--bogus"}, 2, Case::Err});
  cases.push_back({{"--bogus", "-platform", "offscreen"}, 2, Case::Err});
  return cases;
}

// Headless, and with a runtime folder of its own, so that Qt has nothing to warn about.
RunOptions guiOptions(const TempFolder& runtime) {
  return {
      .environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.path().string()}};
}

TEST(CommandLine, AgentTakesQtsOptionsAndRefusesAnyOther) {
  const TempFolder runtime;
  expectCases(QP_AGENT_PROGRAM, "Usage: quirePad [Qt options]\n", guiCases(), guiOptions(runtime));
}

TEST(CommandLine, ConsoleTakesQtsAndTheWebEnginesOptionsAndRefusesAnyOther) {
  const TempFolder runtime;
  std::vector<Case> cases = guiCases();
  cases.push_back({{"--bogus", "--webEngineArgs", "--no-sandbox"}, 2, Case::Err});
  expectCases(QP_MANAGER_PROGRAM, "Usage: quirePad-Manager [Qt options]\n", cases,
              guiOptions(runtime));
}
#endif

}  // namespace
}  // namespace qp::testing
