/*
 * Collects the regular files of a folder tree in sorted order, keeping what it has when the walk
 * hits an error.
 */
#include "tools/ppd/ppd_folder.h"

#include <algorithm>

#include "tools/ppd/regular_file.h"

namespace qp::ppd {

std::vector<std::filesystem::path> listPpdFiles(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code error;
  // The iterator does not descend into linked folders unless asked to.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code statusError;
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // check.
    if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
    if (it->path().filename().string().starts_with(kTemporaryPrefix)) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qp::ppd
