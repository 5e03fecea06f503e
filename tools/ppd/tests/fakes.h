// Test doubles for what the privileged tools talk to: the system log and process signalling.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/system_log.h"
#include "tools/ppd/process_signaller.h"

namespace qp::ppd::testing {

class FakeLog final : public SystemLog {
 public:
  void log(Level, std::string_view message) override { messages.emplace_back(message); }
  bool contains(std::string_view part) const {
    for (const std::string& message : messages)
      if (message.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> messages;
};

// Records what would have been signalled; signals nothing.
class FakeSignaller final : public ProcessSignaller {
 public:
  int signalByName(std::string_view name, int signo) override {
    calls.emplace_back(std::string(name), signo);
    return 1;
  }
  std::vector<std::pair<std::string, int>> calls;
};

}  // namespace qp::ppd::testing
