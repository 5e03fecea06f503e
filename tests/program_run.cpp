/*
 * Runs a program in a forked child whose standard output and error are two temporary files, then
 * polls for its end until a deadline. A file takes output without a reader, unlike a pipe, so
 * nothing has to be drained while the child runs, and both files are read once it is gone.
 */
#include "tests/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

extern char** environ;

namespace qp::testing {
namespace {

constexpr uid_t kNobody = 65534;

// The child wrote through the same open file, so the offset stands after its output and must go
// back first. Closes `file`.
std::string readAll(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  // Everything the child needs is made before fork: it only redirects, drops rights and execs.
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv, envp;
  // These pointers lead into argvText, which must not grow from here on, since that could move its
  // strings.
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment(options.environment);
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool dropRights = options.unprivileged && ::geteuid() == 0;

  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input, STDIN_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    // Groups go before the user id: after setuid the process no longer has the right to change
    // them.
    if (dropRights &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input);
  ProgramRun run;
  if (pid < 0) return run;

  const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal, the SIGKILL above included, leaves exitStatus empty.
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  run.out = readAll(out);
  run.err = readAll(err);
  return run;
}

}  // namespace qp::testing
