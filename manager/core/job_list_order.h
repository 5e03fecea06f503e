// The rows of the job log in the order the table lists them, kept as a temporary table of job
// ids: the job shown at row r stands at position r + 1. It is built once for each list, sort
// order and refresh, so that a window anywhere in the list is read by position. Reading by
// OFFSET instead walks every row before the window, seconds in the middle of a sorted central
// log of a million jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/core/console_connection.h"

namespace qp::manager {

class JobListOrder {
 public:
  // Lists the ids that `listedJobs` (a SELECT whose first column is the job's id, in list order)
  // yields. Nothing when a statement fails; the ordering is then not built.
  std::optional<std::int64_t> build(ConsoleConnection& db, std::string_view listedJobs);
  // The ordering no longer stands for the list (another list, order or database).
  void forget() { built_ = false; }
  bool built() const { return built_; }
  std::int64_t rows() const { return rows_; }
  // Built and nothing committed to the file by another connection since.
  bool current(ConsoleConnection& db);

  // The job's id and then `columns` (each a name of the row source `jobs`, qualified with "j.")
  // of the rows at positions (?1, ?2]. A job deleted underneath keeps its place and shows null
  // values until the next build.
  static std::string windowStatement(std::string_view columns, std::string_view jobs);
  // The ids at positions (?1, ?2].
  static std::string idStatement();
  // The storage class and the value of the job column `column` (a constant of the fixed column
  // list) at position ?1.
  static std::string valueStatement(std::string_view column);

 private:
  bool built_ = false;
  std::int64_t rows_ = 0;
  std::optional<std::int64_t> version_;
};

}  // namespace qp::manager
