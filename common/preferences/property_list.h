// The XML property-list form of preference values, in memory and in files.
//
// Files are read and written through libplist. Its parser recurses once per nesting level and
// overflows the stack on deep enough input, so nesting is bounded before the bytes reach it;
// values of types that preferences do not keep (data, UIDs) are dropped where they stand.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/preferences/preference_value.h"

namespace qp {

// Containers nested deeper than this make the whole property list unreadable.
inline constexpr int kMaxPropertyListDepth = 64;

// Parses an XML property list. NUL bytes after the list are ignored, so a list padded to a
// fixed-size area parses as the list itself. nullopt when the bytes are not such a list.
std::optional<PreferenceValue> parsePropertyList(std::string_view xml);

// The XML form of `value`; nullopt when a string or key holds a NUL byte or a date lies outside
// what libplist can hold (int32 seconds from 2001-01-01: 1932-12-13T20:45:52Z to
// 2069-01-19T03:14:07Z), rather than storing something else.
std::optional<std::string> formatPropertyList(const PreferenceValue& value);

// The top-level dictionary of a preferences file. A missing, unreadable or corrupt file, or one
// whose top level is not a dictionary, reads as empty: a damaged file must not stop a program.
PreferenceValue::Dictionary readPreferencesFile(const std::filesystem::path& file);

// A preferences file that is there but cannot be read (damaged, cut short, not a property list
// with a dictionary at its top, no permission) is renamed beside itself with the suffix
// ".unreadable" (".unreadable-2", ... when taken), so that the next write does not replace what
// it held unseen. The new name; nothing when the file is readable, missing, or not a file.
std::optional<std::filesystem::path> setAsideUnreadablePreferences(
    const std::filesystem::path& file);

// Replaces `file` atomically with `values`: a temporary file in the same folder is written,
// given `mode`, flushed to disk and renamed over the old one, so a reader sees the old or the
// new file whole, never a part. Missing folders are created. On failure the old file stays and
// `error` (when given) says what failed.
bool writePreferencesFile(const std::filesystem::path& file,
                          const PreferenceValue::Dictionary& values, mode_t mode,
                          std::string* error = nullptr);

}  // namespace qp
