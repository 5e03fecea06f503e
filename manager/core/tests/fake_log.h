// A system log that keeps its lines for the test to read.
#pragma once

#include <string>
#include <vector>

#include "common/system_log.h"
#include "manager/core/local_time.h"

namespace qp::manager::testing {

class FakeLog final : public SystemLog {
 public:
  void log(Level, std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant now) : now_(now) {}
  Instant now() const override { return now_; }
  void set(Instant now) { now_ = now; }

 private:
  Instant now_;
};

}  // namespace qp::manager::testing
