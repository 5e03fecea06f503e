#include "agent/app/controller_filter_jobs.h"

#include <chrono>

namespace qp::agent {
namespace {

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double kSecondsTo2001 = 978307200.0;

// Every date the reader admits is kept as it came, to the microsecond.
static_assert((archive::Date::kMaxSecondsFrom2001 + kSecondsTo2001) * 1e6 <
              static_cast<double>(JobValue::Date::max().time_since_epoch().count()));

JobValue toJobValue(const archive::Value& v) {
  if (const bool* b = v.asBool()) return *b;
  if (const std::int64_t* i = v.asInteger()) return *i;
  if (const double* d = v.asReal()) return *d;
  if (const std::string* s = v.asText()) return *s;
  if (const archive::Date* date = v.asDate()) {
    const auto sinceUnix = std::chrono::duration<double>(date->secondsSince2001 + kSecondsTo2001);
    return JobValue::Date(std::chrono::floor<JobValue::Date::duration>(sinceUnix));
  }
  return toJobDictionary(*v.asDictionary());
}

}  // namespace

JobDictionary toJobDictionary(const archive::Dictionary& dictionary) {
  JobDictionary out;
  for (const auto& [key, value] : dictionary) out.emplace(key, toJobValue(value));
  return out;
}

void ControllerFilterJobs::addJob(const archive::Dictionary& root, const std::string& device) {
  // The job record keeps the job dictionary; other keys of the root are not read.
  controller_.addJob(toJobDictionary(*root.at("jobDict").asDictionary()), device);
}

}  // namespace qp::agent
