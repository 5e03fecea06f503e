/*
 * Tries candidate paths in the folder one by one and returns the first that has no entry, without
 * creating the file.
 */
#include "manager/core/unique_file_name.h"

#include <string>

namespace qp::manager {

std::filesystem::path uniqueFileName(const std::filesystem::path& folder, std::string_view base,
                                     std::string_view extension) {
  // The dot is added here, so callers pass "csv", not ".csv".
  std::string suffix = "." + std::string(extension);
  std::filesystem::path candidate = folder / (std::string(base) + suffix);
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as taken; a failed
  // lookup reads as not existing and ends the loop.
  for (long counter = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
       ++counter)
    candidate = folder / (std::string(base) + std::to_string(counter) + suffix);
  return candidate;
}

}  // namespace qp::manager
