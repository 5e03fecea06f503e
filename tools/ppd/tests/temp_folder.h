// Test support for the PPD tools: temporary folders, small file helpers, fixtures.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "testing/temp_folder.h"

namespace qp::ppd::testing {

// Tests of the PPD tools make their temporary roots like every other test.
using TempFolder = qp::testing::TempFolder;

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that claims `bytes` but holds no data: it takes no disk space, and nothing is written.
inline constexpr off_t kOneTebibyte = off_t{1} << 40;
inline void writeSparseFile(const std::filesystem::path& path, off_t bytes = kOneTebibyte) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, bytes) != 0) ADD_FAILURE() << "cannot make sparse file " << path;
  if (fd >= 0) ::close(fd);
}

// While it lives, no file can grow beyond `bytes`: writes fail with EFBIG, for root as for anyone.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ADD_FAILURE() << "setrlimit failed";
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

// A committed PPD fixture by file name.
inline std::string fixture(std::string_view name) {
  const char* source = std::getenv("QP_SOURCE_DIR");
  const std::filesystem::path path =
      std::filesystem::path(source ? source : ".") / "tools/ppd/tests/fixtures" / name;
  std::string bytes = readFile(path);
  if (bytes.empty()) ADD_FAILURE() << "missing fixture " << path;
  return bytes;
}

}  // namespace qp::ppd::testing
