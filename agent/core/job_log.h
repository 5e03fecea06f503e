// Writing one printed job into the user's job log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/core/job_value.h"

namespace qp::agent {

// Inserts one `job` row: every field of `jobDict` that names a job-log column (other than `id`
// and `billing_id`) as text, and `billingId`. Column affinities turn number texts into numbers.
// Opens `database` for this call only; failures go to standard error ("Can't open database",
// "SQL error") and return false.
bool insertJobLogRow(const std::filesystem::path& database, const JobDictionary& jobDict,
                     const std::optional<std::string>& billingId);

}  // namespace qp::agent
