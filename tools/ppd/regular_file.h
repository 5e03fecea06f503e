// Reading and atomically replacing the files that the privileged tools edit. They run as root over
// a folder that other programs write to, so they read only regular files of a bounded size (a
// symbolic link there would make root copy its target's contents into the folder, a FIFO would
// block the daemon, a huge or sparse file would take all memory) and replace a file whole, so that
// a reader sees either the old or the new file, never a part.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qp::ppd {

struct Ownership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // permission bits
};

// One version of a file: a rewrite in place changes its size or its times (the change time even
// when the writer puts the modification time back), a replacement its inode.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  friend bool operator==(const FileStamp& a, const FileStamp& b);
};

// The stamp of `path` itself (a symbolic link is not followed), or nullopt when it is gone.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

struct RegularFile {
  std::string bytes;
  Ownership ownership;
  FileStamp stamp;  // taken before the bytes were read
};

enum class Links { Refuse, Follow };

// Real PPDs are well under a megabyte; a larger file in the PPD folder is no PPD.
inline constexpr std::size_t kMaxPpdBytes = std::size_t{4} << 20;

// The whole file, or nullopt with `error` set when it cannot be opened or read, is not a regular
// file (with Links::Refuse, a symbolic link is refused too) or holds more than `maxBytes`; the
// memory asked for never passes `maxBytes` by more than a byte, whatever size the file claims or
// grows to.
std::optional<RegularFile> readRegularFile(const std::filesystem::path& path, std::string& error,
                                           Links links = Links::Refuse,
                                           std::size_t maxBytes = kMaxPpdBytes);

// Replaces `path` with `bytes`: a temporary file in the same folder gets the ownership, the bytes
// and an fsync, then is renamed over `path`. On failure `path` is left as
// it was, the temporary file is removed and `error` says what failed.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const Ownership& ownership, std::string& error);

enum class Replacement { Replaced, Changed, Failed };

// As writeFileAtomically, with the ownership that `read` had, but only over the version of `path`
// that was read (with Links::Refuse): when `path` no longer has the stamp of `read` just before the
// rename (it was rewritten, replaced or removed since), nothing is replaced and the result is
// Changed. An edit of a file that someone else was writing would otherwise put a copy of its first
// part in its place.
Replacement replaceIfUnchanged(const std::filesystem::path& path, std::string_view bytes,
                               const RegularFile& read, std::string& error);

// Temporary files of writeFileAtomically start with this; a folder pass leaves them alone.
inline constexpr std::string_view kTemporaryPrefix = ".qptmp.";

}  // namespace qp::ppd
