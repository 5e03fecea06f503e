#include "tools/ppd/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace qp::ppd {
namespace {

FileStamp stampFrom(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string tooLarge(const std::filesystem::path& path, std::size_t maxBytes) {
  return "larger than " + std::to_string(maxBytes) + " bytes: " + path.string();
}

std::string describe(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that the caller sees close's own failure (a late write error).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`; with `expected`,
// only while `path` still has that stamp.
Replacement writeAndRename(const std::filesystem::path& path, std::string_view bytes,
                           const Ownership& ownership, const FileStamp* expected,
                           std::string& error) {
  const std::filesystem::path folder = path.parent_path();
  std::string temporary =
      (folder / (std::string(kTemporaryPrefix) + path.filename().string() + ".XXXXXX")).string();
  Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    error = describe("cannot create a temporary file for", path);
    return Replacement::Failed;
  }
  // Owner first: changing the owner clears set-ID bits that the mode may hold.
  const char* failed = nullptr;
  if (::fchown(fd.get(), ownership.owner, ownership.group) != 0)
    failed = "cannot set the owner of";
  else if (::fchmod(fd.get(), ownership.mode) != 0)
    failed = "cannot set the mode of";
  else if (!writeAll(fd.get(), bytes))
    failed = "cannot write";
  else if (::fsync(fd.get()) != 0)
    failed = "cannot sync";
  else if (!fd.close())
    failed = "cannot close";
  // As late as can be: the sync above takes the longest, and a writer may have started meanwhile.
  if (!failed && expected && stampOf(path) != *expected) {
    error = "changed while being edited: " + path.string();
    ::unlink(temporary.c_str());
    return Replacement::Changed;
  }
  if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) failed = "cannot replace";
  if (failed) {
    error = describe(failed, path);
    ::unlink(temporary.c_str());
    return Replacement::Failed;
  }
  // The folder is not synced: should a crash lose the rename, the old file is still there whole.
  return Replacement::Replaced;
}

}  // namespace

bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return stampFrom(info);
}

std::optional<RegularFile> readRegularFile(const std::filesystem::path& path, std::string& error,
                                           Links links, std::size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below then refuses it.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    error = describe("cannot open", path);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = describe("cannot inspect", path);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file: " + path.string();
    return std::nullopt;
  }
  // The size is checked before any memory is asked for: a sparse file claims any size for free.
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    error = tooLarge(path, maxBytes);
    return std::nullopt;
  }
  RegularFile file;
  file.ownership = {info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777)};
  file.stamp = stampFrom(info);
  file.bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == file.bytes.size()) {
      // The file grew since; room for one byte past the bound shows that it grew too far.
      if (filled > maxBytes) {
        error = tooLarge(path, maxBytes);
        return std::nullopt;
      }
      file.bytes.resize(std::min(filled + 4096, maxBytes + 1));
    }
    const ssize_t got = ::read(fd.get(), file.bytes.data() + filled, file.bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = describe("cannot read", path);
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  file.bytes.resize(filled);
  return file;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const Ownership& ownership, std::string& error) {
  return writeAndRename(path, bytes, ownership, nullptr, error) == Replacement::Replaced;
}

Replacement replaceIfUnchanged(const std::filesystem::path& path, std::string_view bytes,
                               const RegularFile& read, std::string& error) {
  return writeAndRename(path, bytes, read.ownership, &read.stamp, error);
}

}  // namespace qp::ppd
