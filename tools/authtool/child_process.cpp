/*
 * Starts a child with posix_spawn, feeds its standard input from a pipe or from /dev/null, and
 * reduces its end to an exit status. Feeding and waiting happen in turn in one thread: the write
 * end is closed before the wait, because a child that reads to the end of its input would
 * otherwise never exit.
 */
#include "tools/authtool/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qp {
namespace {

// A pipe may take only part of the bytes, so the rest is offered again. False on a write error,
// such as EPIPE once the reader is gone.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Spawns `command` with `actions`; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& command, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno, and does not search PATH.
  if (command.empty() || posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

std::optional<int> waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A child killed by a signal has no exit status to report.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace

std::optional<int> runFeedingInput(const std::vector<std::string>& command, std::string_view head,
                                   int input) {
  int pipeEnds[2];
  // Close-on-exec keeps the child from inheriting the write end, which would hold its own input
  // open for ever.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  const pid_t pid = spawn(command, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[0]);
  if (pid < 0) {
    ::close(pipeEnds[1]);
    return std::nullopt;
  }
  // A child that has stopped reading must not kill us with SIGPIPE: its status is the answer.
  ::signal(SIGPIPE, SIG_IGN);
  if (writeAll(pipeEnds[1], head)) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(input, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 ||
          !writeAll(pipeEnds[1], std::string_view(buffer, static_cast<std::size_t>(got)))) {
        break;
      }
    }
  }
  ::close(pipeEnds[1]);
  return waitFor(pid);
}

std::optional<int> runWithoutInput(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets an empty input of its own and cannot take bytes from this process's.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const pid_t pid = spawn(command, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return std::nullopt;
  return waitFor(pid);
}

}  // namespace qp
