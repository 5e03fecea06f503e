// Importing billing IDs from text files: one ID per line, LF, CR LF or CR line ends, blanks
// around an ID trimmed, each file in one transaction of its own. The import runs on a thread of
// its own with a connection of its own; the caller hands its end back to the list's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_log.h"

namespace qp::manager {

// The lines of a file: split at LF while LFs remain; a file without (further) LFs splits at
// CR from there on. A UTF-8 byte-order mark at the start is not part of the first line.
std::vector<std::string_view> splitImportLines(std::string_view bytes);

// The ID a line holds: trimmed of white space and line breaks at both ends. Nothing for a line
// that is not valid UTF-8 or holds a NUL byte, which no ID may carry.
std::optional<std::string> importableId(std::string_view line);

bool isValidUtf8(std::string_view text);

// Imports every file in order into the database at `database`. A file that cannot be read, or
// whose transaction fails, is reported and the next file goes on.
void backGroundImportIDs(const std::filesystem::path& database,
                         std::span<const std::filesystem::path> files, SystemLog& log);

}  // namespace qp::manager
