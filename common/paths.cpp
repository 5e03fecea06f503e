/*
 * Works out where the programs' files live, without creating them or checking that they exist.
 * Per-user folders come from the environment, read anew on each call, with the home folder as
 * fallback. Machine-wide folders are built by underRoot() and so move with the root given to the
 * constructor, while the per-user ones ignore it. The login name helpers at the end read the
 * password database.
 */
#include "common/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qp {
namespace {

// Tries a non-empty HOME, then the password database, then "/", so the result is never empty.
std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // getpwuid_r with a buffer of its own: this may run on any thread.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r() also returns 0 when the user does not exist and then leaves result null, so both
  // are checked. The returned path copies the text before the buffer it points into goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir)
    return result->pw_dir;
  return "/";
}

// An XDG base directory: the variable when it holds an absolute path, else $HOME/<fallback>.
std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
  // A relative or empty value is ignored: XDG_DATA_HOME set to "data" still gives
  // $HOME/.local/share.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return homeFolder() / fallback;
}

}  // namespace

const Paths& Paths::system() {
  static const Paths paths("/");
  return paths;
}

Paths::Paths(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path Paths::underRoot(std::string_view absolute) const {
  // Joining an absolute path would discard root_, so the leading slash is removed first. With root
  // "/tmp/t", "/etc/cups" becomes "/tmp/t/etc/cups".
  return root_ / std::filesystem::path(absolute).relative_path();
}

std::filesystem::path Paths::userDataFolder() const {
  return xdgFolder("XDG_DATA_HOME", ".local/share") / "quirePad";
}
std::filesystem::path Paths::userDatabase() const {
  return userDataFolder() / "core.db";
}
std::filesystem::path Paths::userPreferencesFile(std::string_view domain) const {
  // The suffix is appended as text, so dots in the domain survive: "a.b" gives "a.b.plist".
  return xdgFolder("XDG_CONFIG_HOME", ".config") / "quirePad" / (std::string(domain) + ".plist");
}
std::filesystem::path Paths::userAutostartFolder() const {
  return xdgFolder("XDG_CONFIG_HOME", ".config") / "autostart";
}

std::filesystem::path Paths::centralFolder() const {
  return underRoot("/var/lib/quirePad");
}
std::filesystem::path Paths::centralDatabase() const {
  return centralFolder() / "core.db";
}
std::filesystem::path Paths::summaryTemplate() const {
  return centralFolder() / "summaryReport.html";
}
std::filesystem::path Paths::anyUserPreferencesFile(std::string_view domain) const {
  return underRoot("/etc/xdg/quirePad") / (std::string(domain) + ".plist");
}
std::filesystem::path Paths::allUsersAutostartFolder() const {
  return underRoot("/etc/xdg/autostart");
}

std::filesystem::path Paths::installFolder() const {
  return underRoot("/opt/K7Folioware");
}
std::filesystem::path Paths::filterSource() const {
  // Same file name as installedFilter(), but in the install folder instead of the CUPS filter
  // folder.
  return installFolder() / "qpfilter";
}
std::filesystem::path Paths::serverProgram() const {
  return installFolder() / "quirepadserver";
}
std::filesystem::path Paths::agentProgram() const {
  return installFolder() / "quirePad";
}
std::filesystem::path Paths::legacyAgentLoginItem() const {
  return installFolder() / "quirePad.app";
}

std::filesystem::path Paths::cupsConfigFolder() const {
  return underRoot("/etc/cups");
}
std::filesystem::path Paths::ppdFolder() const {
  return cupsConfigFolder() / "ppd";
}
std::filesystem::path Paths::filterFolder() const {
  return underRoot("/usr/lib/cups/filter");
}
std::filesystem::path Paths::installedFilter() const {
  return filterFolder() / "qpfilter";
}
std::filesystem::path Paths::cupsMimeFolder() const {
  return underRoot("/usr/share/cups/mime");
}

std::filesystem::path Paths::agentSocket(std::string_view loginName) const {
  // The login name ends the file name, which gives each user a separate socket: "u1" gives a name
  // ending in "socket.u1".
  return underRoot("/tmp") / ("com.k7foundry.folioware.quirePad.socket." + std::string(loginName));
}

// Returns an empty string when the lookup fails or the user is unknown, so callers must allow for
// that.
std::string loginNameOf(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_name)
    return result->pw_name;
  return {};
}

std::string currentLoginName() {
  // Uses the real user ID, not the effective one, so a set-user-ID program would get the name of
  // the user who started it.
  return loginNameOf(getuid());
}

}  // namespace qp
