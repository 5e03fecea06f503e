// A temporary database with the shared schema and a quick way to add jobs to it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "common/database/connection.h"
#include "common/database/schema.h"

namespace qp::manager::testing {

// The process id and the shared counter give each instance a path of its own, so test programs
// running side by side do not share a folder. The first one made in process 812 is
// qp_console_812_0.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("qp_console_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    // Process ids get reused, so a run that died early may have left a folder of this name, and
    // its old files must not leak into this test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Job {
  std::optional<std::string> billingId;
  std::string timeStamp = "2024-03-05 12:00:00 +0000";
  int pages = 1;
  int copies = 1;
  // An empty optional is stored as NULL, which is not the same as the 0 a plain Job gets.
  std::optional<int> colour = 0;
  std::optional<std::string> media = std::string("A4");
  std::optional<std::string> mediaType = std::string("plain");
  std::string document = "doc";
};

class JobDatabase {
 public:
  JobDatabase() : file_(folder_.path() / "core.db"), db_(file_) {
    db::createTablesIfMissing(db_.handle());
  }
  const std::filesystem::path& file() const { return file_; }
  db::Connection& connection() { return db_; }

  std::int64_t add(const Job& job) {
    db::Statement insert(db_,
                         "INSERT INTO job (billing_id, job_time_stamp, page_count, copy_count, "
                         "colour, media, media_type, document_name) VALUES (?1, ?2, ?3, ?4, ?5, "
                         "?6, ?7, ?8);");
    insert.bindTextOrNull(1, job.billingId).bindText(2, job.timeStamp);
    insert.bindInt(3, job.pages).bindInt(4, job.copies);
    if (job.colour)
      insert.bindInt(5, *job.colour);
    else
      insert.bindNull(5);
    insert.bindTextOrNull(6, job.media).bindTextOrNull(7, job.mediaType);
    insert.bindText(8, job.document);
    insert.run();
    return db_.lastInsertRowId();
  }

 private:
  // The order of these three matters: the folder must exist before the connection opens a file in
  // it, and destruction in reverse order lets go of the connection before the folder is removed.
  TempFolder folder_;
  std::filesystem::path file_;
  db::Connection db_;
};

}  // namespace qp::manager::testing
