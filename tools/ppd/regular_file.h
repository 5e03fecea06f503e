// Reading and atomically replacing the files that the privileged tools edit. They run as root over
// a folder that other programs write to, so they read only regular files (a symbolic link there
// would make root copy its target's contents into the folder, a FIFO would block the daemon) and
// replace a file whole, so that a reader sees either the old or the new file, never a part.
#pragma once

#include <sys/types.h>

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

struct RegularFile {
  std::string bytes;
  Ownership ownership;
};

enum class Links { Refuse, Follow };

// The whole file, or nullopt with `error` set when it cannot be opened or read or is not a regular
// file (with Links::Refuse, a symbolic link is refused too).
std::optional<RegularFile> readRegularFile(const std::filesystem::path& path, std::string& error,
                                           Links links = Links::Refuse);

// Replaces `path` with `bytes`: a temporary file in the same folder gets the ownership, the bytes
// and an fsync, then is renamed over `path`. On failure `path` is left as
// it was, the temporary file is removed and `error` says what failed.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const Ownership& ownership, std::string& error);

// Temporary files of writeFileAtomically start with this; a folder pass leaves them alone.
inline constexpr std::string_view kTemporaryPrefix = ".qptmp.";

}  // namespace qp::ppd
