#include "manager/core/job_log_export.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "manager/core/job_columns.h"
#include "manager/core/job_table_data_source.h"
#include "manager/core/replacing_file.h"

namespace qp::manager {
namespace {

bool holdsLineBreak(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
      return true;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9))
      return true;
  }
  return false;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::string formatExportReal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return text;
}

void appendExportText(std::string& out, std::string_view text, std::string_view delimiter) {
  bool enclose = text.find_first_of(",\"") != std::string_view::npos || holdsLineBreak(text) ||
                 (!delimiter.empty() && text.find(delimiter) != std::string_view::npos);
  if (!enclose) {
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
  Instant at = clampToWritable(static_cast<double>(*instant));
  std::int64_t quarter = (at >= 0 ? at : at - 899) / 900;
  auto found = offsets_.find(quarter);
  if (found == offsets_.end())
    found = offsets_.emplace(quarter, zone_.toLocal(at).utcOffsetSeconds).first;
  int offset = found->second;
  std::int64_t local = at + offset;
  std::int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  std::int64_t secondOfDay = local - days * 86400;
  int year, month, day;
  civilFromDays(days, year, month, day);
  int offsetMinutes = std::abs(offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", year, month, day,
                static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                static_cast<int>(secondOfDay % 60), offset < 0 ? '-' : '+', offsetMinutes / 60,
                offsetMinutes % 60);
  return std::string(text);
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
          case db::Statement::Type::Integer:
            text += std::to_string(static_cast<std::int32_t>(statement->columnInt(column)));
            break;
          case db::Statement::Type::Real:
            text += formatExportReal(static_cast<float>(statement->columnReal(column)));
            break;
          case db::Statement::Type::Text: {
            std::string value = statement->columnText(column);
            std::optional<std::string> local;
            if (columns_[c] == kJobTimeStamp) local = stamps.convert(value);
            appendExportText(text, local ? *local : value, delimiter_);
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
