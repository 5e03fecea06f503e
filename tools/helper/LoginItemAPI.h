// Login items: the applications that start when a user logs in, for the current user or for all
// users of the machine. Each item is an autostart desktop entry (one file in the autostart folder
// of the current user or of the machine); the list is those files in file-name order, and an
// entry marked Hidden (one that switches a system entry off) is not an item.
//
// Broken preconditions end the program with a report naming the function and the condition, in
// release builds too: a caller that mixes up whose list it means must not edit the other one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.h"

namespace qp {

// Whose list: the only two values that the functions accept.
inline constexpr std::string_view kLoginItemsCurrentUser = "CurrentUser";
inline constexpr std::string_view kLoginItemsAllUsers = "AllUsers";

enum LoginItemProperty {
  kFullPathInfo = 1,         // the application's full path
  kApplicationNameInfo = 2,  // the last component of that path
  kHideInfo = 3,             // "Yes" or "No": hide the application on launch
};

bool IsCurrentUserOrAllUsers(std::string_view whosPreferences);

// Appends an item; true when it was stored. A path holding control characters cannot be stored.
bool AddLoginItem(const Paths& paths, std::string_view whosPreferences,
                  std::string_view absolutePath, bool hideOnLaunch);

// Removes the first item whose path is exactly `absolutePath`; false when there is none or the
// removal failed.
bool RemoveLoginItem(const Paths& paths, std::string_view whosPreferences,
                     std::string_view absolutePath);

// The property of the item at `loginItemIndex` (0 <= index < count), or nullopt when the item lacks
// it.
std::optional<std::string> CopyLoginItemPropertyAtIndex(const Paths& paths,
                                                        std::string_view whosPreferences,
                                                        int propertyType, long loginItemIndex);

long GetLoginItemCount(const Paths& paths, std::string_view whosPreferences);

bool RemoveLoginItemAtIndex(const Paths& paths, std::string_view whosPreferences,
                            long loginItemIndex);

// The application names of the items in order (items without a name left out), or nullopt when
// there is no item at all.
std::optional<std::vector<std::string>> GetLoginItems(const Paths& paths,
                                                      std::string_view whosPreferences);

// Standard output, for an administrator at a terminal.
void PrintLoginItemAtIndex(const Paths& paths, std::string_view whosPreferences,
                           long loginItemIndex);
void PrintLoginItems(const Paths& paths, std::string_view whosPreferences);

}  // namespace qp
