#include "manager/core/job_log_export.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "manager/core/job_columns.h"
#include "manager/core/job_table_data_source.h"
#include "manager/core/replacing_file.h"

namespace qp::manager {
namespace {

// One pass over the value: a comma, a double quote, a line break (LF, VT, FF, CR, and NEL, LS
// and PS in UTF-8) or the delimiter.
bool needsEnclosing(std::string_view text, std::string_view delimiter) {
  const char single = delimiter.size() == 1 ? delimiter[0] : ',';
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ',' || c == '"' || c == single || (c >= 0x0A && c <= 0x0D)) return true;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (byte(i) == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85) return true;
    if (byte(i) == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 &&
        (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
      return true;
  }
  return delimiter.size() > 1 && text.find(delimiter) != std::string_view::npos;
}

}  // namespace

std::string formatExportReal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return text;
}

void appendExportText(std::string& out, std::string_view text, std::string_view delimiter) {
  if (!needsEnclosing(text, delimiter)) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::optional<std::string> LocalStampConverter::convert(std::string_view stored) {
  auto instant = parseStamp(stored);
  if (!instant) return std::nullopt;
  std::string text;
  appendCivil(text, zone_.toLocal(*instant), /*withOffset=*/true);
  return text;
}

bool JobTableDataSource::writeToFile(const std::filesystem::path& file, std::span<const int> rows) {
  if (file.empty() || rows.empty()) return false;
  std::vector<int> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (sorted.front() < 0) return false;

  ReplacingFile out(file);
  if (!out.ok()) return false;

  std::string text;
  std::string selected;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (i) {
      text += delimiter_;
      selected += ", ";
    }
    text += columns_[i];
    selected += columns_[i];
  }
  if (selected.empty()) selected = "NULL";
  LocalStampConverter stamps(zone_);
  bool ok = true;
  // One statement per run of neighbouring rows, stepped from row to row.
  for (std::size_t i = 0; ok && i < sorted.size();) {
    std::size_t runEnd = i + 1;
    while (runEnd < sorted.size() && sorted[runEnd] == sorted[runEnd - 1] + 1) ++runEnd;
    auto statement =
        db_.prepare(pageStatement(selected, sorted[i], static_cast<std::int64_t>(runEnd - i)));
    if (!statement) {
      ok = false;
      break;
    }
    for (; i < runEnd; ++i) {
      if (statement->step() != db::Statement::Step::Row) {
        log_.error("AHHH!");
        ok = false;
        break;
      }
      text += '\n';
      for (std::size_t c = 0; c < columns_.size(); ++c) {
        if (c) text += delimiter_;
        int column = static_cast<int>(c);
        switch (statement->columnType(column)) {
          case db::Statement::Type::Integer: {
            char digits[16];
            auto end = std::to_chars(digits, digits + sizeof digits,
                                     static_cast<std::int32_t>(statement->columnInt(column)))
                           .ptr;
            text.append(digits, end);
            break;
          }
          case db::Statement::Type::Real:
            text += formatExportReal(static_cast<float>(statement->columnReal(column)));
            break;
          case db::Statement::Type::Text: {
            std::string_view value = statement->columnTextView(column);
            std::optional<std::string> local;
            if (columns_[c] == kJobTimeStamp) local = stamps.convert(value);
            appendExportText(text, local ? std::string_view(*local) : value, delimiter_);
            break;
          }
          case db::Statement::Type::Blob:
            appendExportText(text, kUnsupported, delimiter_);
            break;
          case db::Statement::Type::Null:
            text += kExportNull;
            break;
        }
      }
      if (text.size() >= (1 << 20)) {
        out.write(text);
        text.clear();
      }
    }
  }
  if (!ok) return false;
  out.write(text);
  return out.commit();
}

}  // namespace qp::manager
