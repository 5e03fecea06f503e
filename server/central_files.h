// The central folder and database belong to a dedicated group, so that the server and the
// console's users can change the site's billing data and nobody else can: the folder is 2770
// (new files inherit its group) and the database 0660. Without that group the files stay with
// their owner's group under the same modes, and the log says how to let the console in.
#pragma once

#include <filesystem>
#include <string>

#include "common/system_log.h"

namespace qp::server {

class CentralFiles {
 public:
  CentralFiles(std::filesystem::path folder, std::string group, SystemLog& log);

  // Creates the folder (and any missing parent) and gives it the group and mode 2770, also when
  // it exists. Failures are logged; start-up goes on.
  void prepareFolder();

  // Gives the database file the group and mode 0660. Failures are logged.
  void restrictDatabase(const std::filesystem::path& file);

 private:
  void restrict(const std::filesystem::path& path, std::filesystem::perms mode);

  std::filesystem::path folder_;
  std::string group_;
  SystemLog& log_;
  bool groupReported_ = false;
};

}  // namespace qp::server
