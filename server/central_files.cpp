/*
 * Gives the central folder and the database file their group and mode. Both public methods end in
 * restrict(), which looks up the group by name, hands the path to it and then sets the mode.
 * Failures are only logged, so callers carry on.
 */
#include "server/central_files.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace qp::server {
namespace {

std::optional<gid_t> groupId(const std::string& name) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  // An unknown name returns 0 and leaves `found` null, so both are tested.
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->gr_gid;
}

}  // namespace

CentralFiles::CentralFiles(std::filesystem::path folder, std::string group, SystemLog& log)
    : folder_(std::move(folder)), group_(std::move(group)), log_(log) {}

void CentralFiles::prepareFolder() {
  std::error_code error;
  // The error goes unread: without a parent, mkdir below fails and is logged.
  std::filesystem::create_directories(folder_.parent_path(), error);
  if (::mkdir(folder_.c_str(), 02770) != 0 && errno != EEXIST)
    log_.error("Cannot create " + folder_.string() + ": " + std::strerror(errno));
  // The umask may have cut mkdir's mode, and an existing folder kept its own.
  restrict(folder_, std::filesystem::perms(02770));
}

void CentralFiles::restrictDatabase(const std::filesystem::path& file) {
  restrict(file, std::filesystem::perms(0660));
}

void CentralFiles::restrict(const std::filesystem::path& path, std::filesystem::perms mode) {
  if (const auto gid = groupId(group_)) {
    // An owner of -1 leaves the owner unchanged.
    if (::chown(path.c_str(), static_cast<uid_t>(-1), *gid) != 0)
      log_.error("Cannot give " + path.string() + " to the group " + group_ + ": " +
                 std::strerror(errno));
  } else if (!groupReported_) {
    groupReported_ = true;
    log_.warning("The group " + group_ + " does not exist: " + folder_.string() +
                 " stays with its owner's group, so only that group can use the central "
                 "database. Create the group, add the console's users to it and restart.");
  }
  // Runs even when the group is missing or chown failed, so other users are still shut out.
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0)
    log_.error("Cannot set the mode of " + path.string() + ": " + std::strerror(errno));
}

}  // namespace qp::server
