#include "manager/core/billing_id_import.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

#include "manager/core/console_connection.h"
#include "manager/core/whole_file.h"

namespace qp::manager {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Decodes the code point at `at`; the text is known to be valid UTF-8.
char32_t codePointAt(std::string_view text, std::size_t at, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    length = 2;
    return static_cast<char32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F));
  }
  if (lead < 0xF0) {
    length = 3;
    return static_cast<char32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) |
                                 (byte(2) & 0x3F));
  }
  length = 4;
  return static_cast<char32_t>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                               ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F));
}

// White space and line breaks: the separators of Unicode, tab, LF to CR and NEL.
bool isTrimmed(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t minimum;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    std::size_t decoded;
    char32_t point = codePointAt(text, i, decoded);
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::vector<std::string_view> splitImportLines(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  std::vector<std::string_view> lines;
  char terminator = '\n';
  while (!bytes.empty()) {
    std::size_t end = bytes.find(terminator);
    if (end == std::string_view::npos && terminator == '\n') {
      end = bytes.find('\r');
      if (end != std::string_view::npos) terminator = '\r';
    }
    if (end == std::string_view::npos) {
      lines.push_back(bytes);
      break;
    }
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

bool fitsOnALine(std::string_view id) {
  return id.find_first_of("\n\r") == std::string_view::npos;
}

std::optional<std::string> importableId(std::string_view line) {
  if (!isValidUtf8(line)) return std::nullopt;
  std::size_t begin = 0, end = line.size();
  while (begin < end) {
    std::size_t length;
    if (!isTrimmed(codePointAt(line, begin, length))) break;
    begin += length;
  }
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    std::size_t length;
    if (!isTrimmed(codePointAt(line, start, length))) break;
    end = start;
  }
  const std::string_view id = line.substr(begin, end - begin);
  // Control characters: C0 other than tab, and DEL. Line breaks at either end are trimmed above.
  for (char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return std::nullopt;
  }
  return std::string(id);
}

namespace {

// The IDs that a file's lines hold, and the count of lines that hold none.
struct FileIds {
  std::vector<std::string> ids;
  std::size_t skipped = 0;
};

FileIds idsOf(std::string_view bytes) {
  FileIds file;
  for (std::string_view line : splitImportLines(bytes)) {
    if (auto id = importableId(line))
      file.ids.push_back(std::move(*id));
    else
      ++file.skipped;
  }
  return file;
}

// Text files hold no NUL byte (binary files, UTF-16 text, nearly always do), and most of their
// lines hold an ID: in random bytes most lines are not UTF-8 or hold control characters.
bool isText(std::string_view bytes, const FileIds& file) {
  return bytes.find('\0') == std::string_view::npos && file.skipped <= file.ids.size();
}

// One file's IDs, in a transaction of their own.
bool insertIds(ConsoleConnection& db, const std::vector<std::string>& ids) {
  return db.inTransaction(
      [&] {
        db::Statement insert(db.connection(), "INSERT OR IGNORE INTO ids (txt) VALUES (?1);");
        for (const std::string& id : ids) {
          insert.reset();
          insert.bindText(1, id);
          if (!insert.run()) return false;
        }
        return true;
      },
      "Import error: %s\n");
}

}  // namespace

ImportResult backGroundImportIDs(const std::filesystem::path& database,
                                 std::span<const std::filesystem::path> files, SystemLog& log) {
  ImportResult result;
  ConsoleConnection db(std::chrono::milliseconds(100), std::chrono::milliseconds(150));
  if (!db.open(database)) {
    for (const std::filesystem::path& file : files)
      result.filesLeftOut.emplace_back(file, "the database cannot be opened");
    return result;
  }
  for (const std::filesystem::path& file : files) {
    auto bytes = readWholeFile(file);
    if (!bytes) {
      log.error("Can't read billing-ID file " + file.string());
      result.filesLeftOut.emplace_back(file, "it cannot be read");
      continue;
    }
    // The import runs on a thread of its own, which an exception would end the console with: a
    // file that fits in memory can still outgrow it as it is split into millions of short lines.
    try {
      const FileIds ids = idsOf(*bytes);
      if (!isText(*bytes, ids)) {
        log.error("Not a text file: " + file.string());
        result.filesLeftOut.emplace_back(file, "it is not a text file");
        continue;
      }
      for (std::size_t line = 0; line < ids.skipped; ++line) log.notice("Invalid id line format");
      if (insertIds(db, ids.ids))
        result.skippedLines += ids.skipped;
      else
        result.filesLeftOut.emplace_back(file, db.transactionError());
    } catch (const std::bad_alloc&) {
      log.error("Import error: " + file.string() + " does not fit in memory");
      result.filesLeftOut.emplace_back(file, "it does not fit in memory");
    }
  }
  return result;
}

}  // namespace qp::manager
