#include "common/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace qp {
namespace {

namespace fs = std::filesystem;

// Follows a link: the database's folder is the user's own, and so is a link the user put there.
void removeGroupAndOthers(const fs::path& path) {
  std::error_code ignored;  // a file that is not there, or not ours, is left as it is
  fs::permissions(path, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove,
                  ignored);
}

}  // namespace

bool makePrivateFolder(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code error;
  for (fs::path p = folder; !p.empty() && !fs::exists(p, error); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(folder, error);
}

void makePrivateDatabase(const fs::path& database) {
  const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path file = database;
    file += suffix;
    removeGroupAndOthers(file);
  }
}

}  // namespace qp
