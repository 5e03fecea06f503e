// The authorisation tool: writes the agent's settings for every user of the machine on behalf
// of a caller that holds the right to.
//
// Standard input carries a 32-byte authorization form and then a 3844-byte command record: a
// 32-bit command in host byte order at offset 0, 256 bytes the tool leaves to the caller, and at
// offset 260 a 3584-byte area holding an XML property list (a dictionary, padded with NUL bytes)
// of preference keys and values; its optional "removeKeys" array names keys to delete.
//
// polkit knows the caller by its process, so the authorization form carries nothing here; it is
// still read and passed on, to keep the input the callers write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"
#include "common/system_log.h"
#include "tools/authtool/authority.h"

namespace qp {

inline constexpr std::size_t kAuthorizationFormSize = 32;
inline constexpr std::size_t kCommandRecordSize = 3844;
inline constexpr std::size_t kSettingsOffset = 260;
inline constexpr std::size_t kSettingsSize = 3584;

// Exit statuses. A run without root rights ends with its privileged run's status instead.
inline constexpr int kSettingsWritten = 0;
inline constexpr int kRecordIncomplete = 2;
inline constexpr int kRightRefused = 3;
inline constexpr int kToolFailed = 255;

// The right that a command asks for.
std::string_view rightForCommand(std::int32_t command);

struct AuthToolContext {
  Authority& authority;
  SystemLog& log;
  const Paths& paths;
  bool runningAsRoot;
  // How a run without root rights starts its privileged copy: pkexec and the tool's own path.
  std::vector<std::string> privilegedCommand;
};

// One run of the tool on `arguments` (without the program name) and the input `input`; returns
// the exit status.
int runAuthTool(const std::vector<std::string>& arguments, int input,
                const AuthToolContext& context);

}  // namespace qp
