/*
 * Walks the numeric entries of /proc, matches each process's name and signals those that fit,
 * leaving out the calling process. Processes may end during the walk, so a failed read or signal
 * just means one match fewer.
 */
#include "tools/ppd/process_signaller.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qp::ppd {
namespace {

// The kernel keeps at most this many bytes of a command name.
constexpr std::size_t kCommandNameLength = 15;

// Gives an empty string when the file cannot be opened, for instance because the process has
// ended.
std::string readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isNamed(const std::filesystem::path& process, std::string_view name) {
  if (name.size() <= kCommandNameLength) {
    std::string command = readSmallFile(process / "comm");
    if (!command.empty() && command.back() == '\n') command.pop_back();
    return command == name;
  }
  // Arguments are separated by NUL bytes, so "/opt/a/tool\0-x" gives "/opt/a/tool" and then
  // "tool".
  const std::string arguments = readSmallFile(process / "cmdline");
  const std::string first = arguments.substr(0, arguments.find('\0'));
  return std::filesystem::path(first).filename() == name;
}

}  // namespace

int ProcSignaller::signalByName(std::string_view name, int signo) {
  const pid_t self = ::getpid();
  int signalled = 0;
  std::error_code error;
  // increment(error), not ++: a read of /proc that fails ends the walk instead of throwing.
  std::filesystem::directory_iterator it("/proc", error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string id = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, parsed] = std::from_chars(id.data(), id.data() + id.size(), pid);
    // The whole entry name must be a number: "self" does not parse, and "12x" stops before its
    // end.
    if (parsed != std::errc() || end != id.data() + id.size() || pid <= 0 || pid == self) continue;
    if (!isNamed(entry.path(), name)) continue;
    if (::kill(pid, signo) == 0) ++signalled;
  }
  return signalled;
}

}  // namespace qp::ppd
