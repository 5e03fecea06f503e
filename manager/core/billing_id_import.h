// Importing billing IDs from text files: one ID per line, LF, CR LF or CR line ends, blanks
// around an ID trimmed, each file in one transaction of its own. A line holding a control
// character, or that is not UTF-8, is skipped; a file holding a NUL byte, or more such lines
// than IDs, is no text file and is skipped whole (IDs reach every agent of the site: none may
// come of random bytes). The import runs
// on a thread of its own with a connection of its own; the caller hands its end, with what was
// not imported, back to the list's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/system_log.h"

namespace qp::manager {

// The lines of a file: split at LF while LFs remain; a file without (further) LFs splits at
// CR from there on. A UTF-8 byte-order mark at the start is not part of the first line.
std::vector<std::string_view> splitImportLines(std::string_view bytes);

// The ID a line holds: trimmed of white space and line breaks at both ends. Nothing for a line
// that is not valid UTF-8 or holds a control character (C0 other than tab, or DEL) inside.
std::optional<std::string> importableId(std::string_view line);

// Whether an ID can be written as a line of a billing-ID file: it holds no line break.
bool fitsOnALine(std::string_view id);

// What an import did not take: the count of lines skipped, and each file left out whole, with
// why ("is not a text file", "cannot be read", SQLite's reason).
struct ImportResult {
  std::size_t skippedLines = 0;
  std::vector<std::pair<std::filesystem::path, std::string>> filesLeftOut;
  bool complete() const { return skippedLines == 0 && filesLeftOut.empty(); }
};

bool isValidUtf8(std::string_view text);

// Imports every file in order into the database at `database`. A file that cannot be read, or
// whose transaction fails, is reported and the next file goes on.
ImportResult backGroundImportIDs(const std::filesystem::path& database,
                                 std::span<const std::filesystem::path> files, SystemLog& log);

}  // namespace qp::manager
