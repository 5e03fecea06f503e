/*
 * Stores login items as desktop entry files, one per item, in the autostart folder that
 * whosPreferences selects. Nothing is cached: queries and removals list the folder, sort the files
 * by name and parse each into a LoginItem, so an index is only a position in one such reading.
 * Adding builds the entry text with the quoting that the parser undoes, and picks an unused file
 * name. The public functions that choose a folder check whosPreferences first and abort on any
 * other value.
 */
#include "tools/helper/LoginItemAPI.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tools/ppd/regular_file.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void failedPrecondition(const char* function, const char* condition) {
  std::fprintf(stderr, "%s (%s): precondition failed: %s\n", function,
               fs::path(__FILE__).filename().c_str(), condition);
  std::abort();
}

#define REQUIRE(condition) \
  ((condition) ? void() : failedPrecondition(static_cast<const char*>(__func__), #condition))

constexpr std::string_view kEntryGroup = "[Desktop Entry]";
constexpr std::string_view kHideKey = "X-K7-HideOnLaunch";
constexpr std::string_view kExtension = ".desktop";

// An entry without an Exec line still counts as an item, with no path; hide stays unset unless the
// file says exactly true or false.
struct LoginItem {
  fs::path file;
  std::optional<std::string> path;  // the program that the entry runs
  std::optional<bool> hide;
};

// Every value but kLoginItemsAllUsers selects the user's folder, so callers must have checked the
// value before.
fs::path folderOf(const Paths& paths, std::string_view whosPreferences) {
  return whosPreferences == kLoginItemsAllUsers ? paths.allUsersAutostartFolder()
                                                : paths.userAutostartFolder();
}

// A desktop entry value with its escapes (\s \n \t \r \\) resolved.
std::string unescapeValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape keeps its backslash: \" and \$ pass through unchanged, for
        // firstArgument to resolve as quoting.
        out += '\\', out += value[i];
    }
  }
  return out;
}

// The program of an Exec value: its first argument, quoted or not, with "%%" read as "%".
std::string firstArgument(std::string_view exec) {
  std::size_t i = exec.find_first_not_of(" \t");
  std::string argument;
  if (i == std::string_view::npos) return argument;
  if (exec[i] == '"') {
    for (++i; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      argument += exec[i];
    }
  } else {
    argument = exec.substr(i, exec.find_first_of(" \t", i) - i);
  }
  // The search resumes after the kept sign, so that sign does not pair with the next one: "%%%%"
  // becomes "%%", not "%".
  for (std::size_t p = argument.find("%%"); p != std::string::npos; p = argument.find("%%", p + 1))
    argument.erase(p, 1);
  return argument;
}

std::string trim(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \t") - begin + 1));
}

// nullopt for an entry that starts nothing (Hidden=true switches an entry off).
std::optional<LoginItem> readEntry(const fs::path& file) {
  // A file that cannot be opened gives no lines and so becomes an item without path or hide; it
  // still takes up an index.
  std::ifstream in(file, std::ios::binary);
  LoginItem item{file, std::nullopt, std::nullopt};
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Other groups, such as desktop actions, may have an Exec of their own, which must not
      // replace the entry's.
      inEntry = line == kEntryGroup;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inEntry || line.starts_with('#') || equals == std::string::npos) continue;
    const std::string key = trim(std::string_view(line).substr(0, equals));
    const std::string value = trim(std::string_view(line).substr(equals + 1));
    if (key == "Hidden" && value == "true") return std::nullopt;
    // The value escapes lie outside the argument quoting, so they are resolved first. A repeated
    // Exec overrides the earlier one.
    if (key == "Exec") item.path = firstArgument(unescapeValue(value));
    if (key == kHideKey && (value == "true" || value == "false")) item.hide = value == "true";
  }
  return item;
}

// The stored list, or nullopt when there is no autostart folder.
std::optional<std::vector<LoginItem>> CopyLoginItemsPreference(const Paths& paths,
                                                               std::string_view whosPreferences) {
  std::error_code error;
  fs::directory_iterator it(folderOf(paths, whosPreferences), error);
  if (error) return std::nullopt;
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // A separate error code lets an entry whose status cannot be read be skipped without ending
    // the walk. Links are followed, so a link to a regular file counts and a dangling one does
    // not.
    std::error_code statusError;
    if (it->path().extension() == kExtension && it->is_regular_file(statusError))
      files.push_back(it->path());
  }
  // Directory order is unspecified; without the sort an index could mean another item at each
  // reading.
  std::sort(files.begin(), files.end());
  std::vector<LoginItem> items;
  for (const fs::path& file : files)
    if (auto item = readEntry(file)) items.push_back(std::move(*item));
  return items;
}

std::vector<LoginItem> readItems(const Paths& paths, std::string_view whosPreferences) {
  return CopyLoginItemsPreference(paths, whosPreferences).value_or(std::vector<LoginItem>{});
}

std::optional<std::string> applicationName(const std::string& path) {
  // A trailing slash would make filename() empty: "/opt/App/" is cut to "/opt/App" and gives
  // "App". The root alone has no name.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string name = fs::path(trimmed).filename().string();
  if (name.empty() || name == "/") return std::nullopt;
  return name;
}

std::string escapeValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The path as the one quoted argument of an Exec value.
std::string execValue(std::string_view path) {
  // Quoting comes first and value escaping last, the reverse of readEntry. The path /opt/a$b is
  // quoted as "/opt/a\$b" and stored as "/opt/a\\$b"; a % is doubled because a single one starts a
  // field code.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return escapeValue(quoted);
}

// A file name for a new entry, after the application's name. A further entry for the same name
// gets "~002", "~003", ...: "~" sorts after ".", so it comes after the entries before it.
fs::path newEntryFile(const fs::path& folder, std::string_view name) {
  // The name "My App" gives My_App.desktop. The cast below matters because isalnum is undefined
  // for negative values other than EOF.
  std::string stem;
  for (char c : name)
    stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  if (stem.empty()) stem = "login-item";
  fs::path file = folder / (stem + std::string(kExtension));
  for (int n = 2; fs::exists(fs::symlink_status(file)); ++n) {
    const std::string number = std::to_string(n);
    file = folder / (stem + "~" + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') +
                     number + std::string(kExtension));
  }
  return file;
}

// The cast keeps UTF-8 bytes from 0x80 up from comparing as negative, and so as control
// characters, where char is signed.
bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool removeEntry(const LoginItem& item) {
  std::error_code error;
  return fs::remove(item.file, error);
}

}  // namespace

bool IsCurrentUserOrAllUsers(std::string_view whosPreferences) {
  return whosPreferences == kLoginItemsCurrentUser || whosPreferences == kLoginItemsAllUsers;
}

// Does not look for an existing item with the same path: adding /opt/App twice to an empty folder
// gives App.desktop and App~002.desktop, two items that must be removed separately.
bool AddLoginItem(const Paths& paths, std::string_view whosPreferences,
                  std::string_view absolutePath, bool hideOnLaunch) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  // A line end in the path would start a key of its own in the entry.
  if (hasControlCharacter(absolutePath)) return false;
  const fs::path folder = folderOf(paths, whosPreferences);
  std::error_code error;
  fs::create_directories(folder, error);
  const std::string name = applicationName(std::string(absolutePath)).value_or("login item");
  const std::string entry = std::string(kEntryGroup) +
                            "\nType=Application\nName=" + escapeValue(name) +
                            "\nExec=" + execValue(absolutePath) + "\n" + std::string(kHideKey) +
                            "=" + (hideOnLaunch ? "true" : "false") + "\n";
  std::string failure;
  // Mode 0644 lets other users' sessions read an entry in the all-users folder, while only its
  // owner may write it.
  return ppd::writeFileAtomically(newEntryFile(folder, name), entry,
                                  {::geteuid(), ::getegid(), 0644}, failure);
}

bool RemoveLoginItem(const Paths& paths, std::string_view whosPreferences,
                     std::string_view absolutePath) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  // Compares with the decoded program path, byte for byte, so "/opt/App/" does not match an item
  // stored as "/opt/App".
  for (const LoginItem& item : readItems(paths, whosPreferences))
    if (item.path && *item.path == absolutePath) return removeEntry(item);
  return false;
}

std::optional<std::string> CopyLoginItemPropertyAtIndex(const Paths& paths,
                                                        std::string_view whosPreferences,
                                                        int propertyType, long loginItemIndex) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  REQUIRE(propertyType == kApplicationNameInfo || propertyType == kHideInfo ||
          propertyType == kFullPathInfo);
  REQUIRE((loginItemIndex >= 0) && (loginItemIndex < GetLoginItemCount(paths, whosPreferences)));
  // The range check made its own reading of the folder; this second one may be shorter, hence the
  // test that follows.
  const std::vector<LoginItem> items = readItems(paths, whosPreferences);
  if (loginItemIndex >= static_cast<long>(items.size())) return std::nullopt;  // changed meanwhile
  const LoginItem& item = items[static_cast<std::size_t>(loginItemIndex)];
  switch (propertyType) {
    case kFullPathInfo:
      return item.path;
    case kApplicationNameInfo:
      // The name comes from the program path, not from the Name key, which readEntry ignores.
      return item.path ? applicationName(*item.path) : std::nullopt;
    default:
      return item.hide ? std::optional<std::string>(*item.hide ? "Yes" : "No") : std::nullopt;
  }
}

long GetLoginItemCount(const Paths& paths, std::string_view whosPreferences) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  return static_cast<long>(readItems(paths, whosPreferences).size());
}

// Later items move down by one: after removing index 1 of three, the former index 2 is index 1. To
// remove several, start with the highest index.
bool RemoveLoginItemAtIndex(const Paths& paths, std::string_view whosPreferences,
                            long loginItemIndex) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  REQUIRE((loginItemIndex >= 0) && (loginItemIndex < GetLoginItemCount(paths, whosPreferences)));
  const std::vector<LoginItem> items = readItems(paths, whosPreferences);
  if (loginItemIndex >= static_cast<long>(items.size())) return false;
  return removeEntry(items[static_cast<std::size_t>(loginItemIndex)]);
}

// A position in the result is not an item index once an item without a name is left out: for App,
// an entry without Exec, and Tool, Tool is at 1 here but has index 2. If no item has a name, the
// result is an empty vector, not nullopt.
std::optional<std::vector<std::string>> GetLoginItems(const Paths& paths,
                                                      std::string_view whosPreferences) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  // One reading serves every index, so a list that shrinks meanwhile cannot break an index.
  const std::vector<LoginItem> items = readItems(paths, whosPreferences);
  if (items.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const LoginItem& item : items)
    if (auto name = item.path ? applicationName(*item.path) : std::nullopt)
      names.push_back(std::move(*name));
  return names;
}

void PrintLoginItemAtIndex(const Paths& paths, std::string_view whosPreferences,
                           long loginItemIndex) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  REQUIRE((loginItemIndex >= 0) && (loginItemIndex < GetLoginItemCount(paths, whosPreferences)));
  std::printf("\n%25s%ld\n", "LoginItem Index: ", loginItemIndex);
  const std::pair<const char*, int> rows[] = {{"Full path to App: ", kFullPathInfo},
                                              {"Hide on launch: ", kHideInfo},
                                              {"Executable Name: ", kApplicationNameInfo}};
  for (const auto& [label, property] : rows) {
    const auto value =
        CopyLoginItemPropertyAtIndex(paths, whosPreferences, property, loginItemIndex);
    // A property the item lacks, or a value of 1024 bytes or more, leaves out its row.
    if (value && value->size() < 1024) std::printf("%25s%s\n", label, value->c_str());
  }
}

void PrintLoginItems(const Paths& paths, std::string_view whosPreferences) {
  REQUIRE(IsCurrentUserOrAllUsers(whosPreferences));
  const long count = GetLoginItemCount(paths, whosPreferences);
  if (count == 0) std::printf("\nThere are no LoginItems.\n");
  for (long index = 0; index < count; ++index) PrintLoginItemAtIndex(paths, whosPreferences, index);
}

}  // namespace qp
