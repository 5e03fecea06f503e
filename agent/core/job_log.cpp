#include "agent/core/job_log.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "agent/core/user_database.h"
#include "common/database/schema.h"

namespace qp::agent {

bool insertJobLogRow(const std::filesystem::path& database, const JobDictionary& jobDict,
                     const std::optional<std::string>& billingId) {
  // Column names come only from the fixed list, never from the filter's keys.
  std::string names;
  std::string placeholders;
  std::vector<std::string> values;
  for (const auto& [key, value] : jobDict) {
    auto column = std::find(db::kJobColumns.begin(), db::kJobColumns.end(), key);
    if (column == db::kJobColumns.end() || *column == "billing_id") continue;
    // A date the time-stamp form cannot write stays out of the row rather than become another.
    std::optional<std::string> text = logText(value);
    if (!text) continue;
    names += std::string(*column) + ", ";
    values.push_back(std::move(*text));
    placeholders += "?" + std::to_string(values.size()) + ", ";
  }
  names += "billing_id";
  placeholders += "?" + std::to_string(values.size() + 1);

  db::Connection db = openUserDatabase(database);
  if (!db.isOpen()) return false;
  db::Statement insert(db, "INSERT INTO job (" + names + ") VALUES (" + placeholders + ");");
  if (insert.ok()) {
    for (size_t i = 0; i < values.size(); ++i) insert.bindText(static_cast<int>(i + 1), values[i]);
    insert.bindTextOrNull(static_cast<int>(values.size() + 1), billingId);
  }
  if (insert.run()) return true;
  std::fprintf(stderr, "SQL error: %s\n", db.errorMessage().c_str());
  return false;
}

}  // namespace qp::agent
