#include "tools/ppd/process_signaller.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qp::ppd {
namespace {

// A child process that names itself `name` and waits to be signalled. With a name too long for
// the kernel's command name it runs sleep with `name` as its first argument instead.
pid_t startNamedChild(const std::string& name) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (name.size() > 15) {
      ::execl("/bin/sleep", name.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::prctl(PR_SET_NAME, name.c_str());
    ::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  // A byte once the name is set, or end of file once exec has closed the pipe.
  char byte;
  ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return pid;
}

int terminationSignal(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(ProcSignaller, SignalsEveryProcessOfThatNameAndNoOther) {
  const std::string name = "qpsig" + std::to_string(::getpid());
  const pid_t first = startNamedChild(name);
  const pid_t second = startNamedChild(name);
  const pid_t bystander = startNamedChild(name + "x");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(bystander, 0);

  ProcSignaller signaller;
  EXPECT_EQ(signaller.signalByName(name, SIGTERM), 2);
  EXPECT_EQ(terminationSignal(first), SIGTERM);
  EXPECT_EQ(terminationSignal(second), SIGTERM);
  EXPECT_EQ(::kill(bystander, 0), 0) << "a process of another name was signalled";
  ::kill(bystander, SIGKILL);
  terminationSignal(bystander);
}

TEST(ProcSignaller, LongNamesAreMatchedByTheFirstArgument) {
  const std::string name = "qp-long-process-name-" + std::to_string(::getpid());
  const pid_t child = startNamedChild(name);
  ASSERT_GT(child, 0);
  EXPECT_EQ(ProcSignaller().signalByName(name, SIGTERM), 1);
  EXPECT_EQ(terminationSignal(child), SIGTERM);
}

}  // namespace
}  // namespace qp::ppd
