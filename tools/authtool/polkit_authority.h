// Rights checked by polkit. One right is known to it: "system.preferences", the right to write
// the agent's settings for all users, which is the action below in the shipped policy file.
// Every other right is refused without asking.
//
// The subject is the caller's process: under pkexec the process that started pkexec (pkexec
// has just authorised that same process, so an administrator who authenticated there is not
// asked again while polkit keeps the authorisation), otherwise this process itself.
#pragma once

#include <string>
#include <string_view>

#include "tools/authtool/authority.h"

namespace qp {

inline constexpr std::string_view kWriteAllUsersSettingsAction =
    "com.k7foundry.folioware.quirePad.write-settings-for-all-users";

class PolkitAuthority final : public Authority {
 public:
  // `pkcheck`: the polkit command-line checker (tests give a stand-in).
  explicit PolkitAuthority(std::string pkcheck = "/usr/bin/pkcheck");
  bool grants(std::string_view right) override;

 private:
  std::string pkcheck_;
};

}  // namespace qp
