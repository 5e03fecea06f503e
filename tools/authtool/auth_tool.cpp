#include "tools/authtool/auth_tool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/preferences/property_list.h"
#include "tools/authtool/child_process.h"

namespace qp {
namespace {

// Reads until `size` bytes or the end of input: a pipe may hand a record over in pieces.
std::string readUpTo(int input, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(input, bytes.data() + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// The keys to delete: "removeKeys" when it is an array of strings, else none.
std::vector<std::string> keysToRemove(const PreferenceValue::Dictionary& settings) {
  auto entry = settings.find("removeKeys");
  if (entry == settings.end() || !entry->second.asArray()) return {};
  std::vector<std::string> keys;
  for (const PreferenceValue& key : *entry->second.asArray()) {
    if (!key.asString()) return {};
    keys.push_back(*key.asString());
  }
  return keys;
}

// Every user's programs read the file, so its folder must be readable whatever the umask.
bool makeReadableFolder(const std::filesystem::path& folder, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(folder, ec);
  if (!ec) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
  }
  if (ec) *error = "cannot create " + folder.string() + ": " + ec.message();
  return !ec;
}

int writeSettings(int input, const AuthToolContext& context) {
  const std::string record = readUpTo(input, kCommandRecordSize);
  if (record.size() != kCommandRecordSize) return kRecordIncomplete;

  std::int32_t command = 0;
  std::memcpy(&command, record.data(), sizeof command);
  if (!context.authority.grants(rightForCommand(command))) return kRightRefused;

  // The settings come from the caller: parsed within their area, and only as a dictionary.
  std::optional<PreferenceValue> parsed =
      parsePropertyList(std::string_view(record).substr(kSettingsOffset, kSettingsSize));
  if (!parsed || !parsed->asDictionary()) {
    context.log.error("qpAuthTool refused settings that are not a property-list dictionary");
    return kToolFailed;
  }
  PreferenceValue::Dictionary settings = std::move(*parsed->asDictionary());
  const std::vector<std::string> removed = keysToRemove(settings);
  for (const std::string& key : removed) settings.erase(key);

  // The new settings go over the ones already stored for every user; the listed keys go.
  const std::filesystem::path file = context.paths.anyUserPreferencesFile(kAgentDomain);
  PreferenceValue::Dictionary stored = readPreferencesFile(file);
  for (auto& [key, value] : settings) stored.insert_or_assign(key, std::move(value));
  for (const std::string& key : removed) stored.erase(key);

  std::string error;
  if (!makeReadableFolder(file.parent_path(), &error) ||
      !writePreferencesFile(file, stored, 0644, &error)) {
    context.log.error("qpAuthTool failed to synch file");
    context.log.error(error);
    return kToolFailed;
  }
  return kSettingsWritten;
}

}  // namespace

std::string_view rightForCommand(std::int32_t command) {
  switch (command) {
    case 1:
      return "system.preferences";
    case 2:
      return "com.mycompany.myapplication.command2";
    default:
      return "system.unknown";
  }
}

int runAuthTool(const std::vector<std::string>& arguments, int input,
                const AuthToolContext& context) {
  // This argument once asked the tool to make its own file setuid root. Rights now come from
  // polkit on every run; no file of ours is ever made setuid.
  if (arguments.size() == 1 && arguments[0] == "--self-repair") {
    context.log.error("qpAuthTool does not repair itself; run it through pkexec");
    return kToolFailed;
  }
  const std::string form = readUpTo(input, kAuthorizationFormSize);
  if (form.size() != kAuthorizationFormSize) return kToolFailed;
  if (context.runningAsRoot) return writeSettings(input, context);

  // Without root rights: the same input goes to a privileged copy, whose status is ours.
  return runFeedingInput(context.privilegedCommand, form, input).value_or(kToolFailed);
}

}  // namespace qp
