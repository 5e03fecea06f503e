// Every file-system location the programs use, in one place.
//
// System locations hang below a root prefix ("/" in the programs; tests point it at a temporary
// folder). Per-user locations follow the XDG base-directory variables of the environment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace qp {

class Paths {
 public:
  // The real system: root "/".
  static const Paths& system();
  explicit Paths(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // Per user (environment: XDG_DATA_HOME, XDG_CONFIG_HOME, HOME).
  std::filesystem::path userDataFolder() const;  // $XDG_DATA_HOME/quirePad
  std::filesystem::path userDatabase() const;    // .../quirePad/core.db
  std::filesystem::path userPreferencesFile(std::string_view domain) const;
  std::filesystem::path userAutostartFolder() const;  // $XDG_CONFIG_HOME/autostart

  // Shared by every user of the machine.
  std::filesystem::path centralFolder() const;    // /var/lib/quirePad
  std::filesystem::path centralDatabase() const;  // /var/lib/quirePad/core.db
  std::filesystem::path summaryTemplate() const;  // /var/lib/quirePad/summaryReport.html
  std::filesystem::path anyUserPreferencesFile(std::string_view domain) const;
  std::filesystem::path allUsersAutostartFolder() const;  // /etc/xdg/autostart

  // Installed files of the product.
  std::filesystem::path installFolder() const;  // /opt/K7Folioware
  std::filesystem::path filterSource() const;   // /opt/K7Folioware/qpfilter
  std::filesystem::path serverProgram() const;  // /opt/K7Folioware/quirepadserver
  std::filesystem::path agentProgram() const;   // /opt/K7Folioware/quirePad
  // Where the agent lived before it was started by an autostart entry of its own; a login item
  // that still names this path is a leftover of older installations.
  std::filesystem::path legacyAgentLoginItem() const;  // /opt/K7Folioware/quirePad.app

  // The print system.
  std::filesystem::path cupsConfigFolder() const;  // /etc/cups
  std::filesystem::path ppdFolder() const;         // /etc/cups/ppd
  std::filesystem::path filterFolder() const;      // /usr/lib/cups/filter
  std::filesystem::path installedFilter() const;   // /usr/lib/cups/filter/qpfilter
  std::filesystem::path cupsMimeFolder() const;    // /usr/share/cups/mime

  // The agent's filter socket for `loginName`.
  std::filesystem::path agentSocket(std::string_view loginName) const;

 private:
  std::filesystem::path underRoot(std::string_view absolute) const;
  std::filesystem::path root_;
};

// The preference domains.
inline constexpr std::string_view kAgentDomain = "com.k7foundry.folioware.quirePad";
inline constexpr std::string_view kManagerDomain = "com.k7foundry.folioware.quirePadManager";

// The login name of `uid`, from the password database ("" when it has no entry).
std::string loginNameOf(uid_t uid);
// The login name of the current user ("" when it has no entry).
std::string currentLoginName();

}  // namespace qp
