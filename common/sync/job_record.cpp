/*
 * Turns a job row into record text and such text back into column and value pairs. Both directions
 * use the escapes of sync_text, and on the way in each key is replaced by its spelling in
 * db::kJobColumns.
 */
#include "common/sync/job_record.h"

#include <algorithm>

#include "common/database/schema.h"
#include "common/sync/sync_text.h"
#include "common/sync/sync_time_stamp.h"

namespace qp::sync {
std::optional<std::string_view> canonicalJobColumn(std::string_view key) {
  for (const std::string_view column : db::kJobColumns)
    if (equalIgnoringAsciiCase(key, column)) return column;
  return std::nullopt;
}

std::string encodeJobRecord(const std::vector<RecordField>& fields) {
  std::string record;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) record += ',';
    record += fields[i].column;
    record += '=';
    // NULL is written as "column=", just like an empty text, so the parser returns an empty string
    // for both.
    if (fields[i].value) record += escapeRecordValue(*fields[i].value);
  }
  return record;
}

std::optional<ParsedRecord> parseJobRecord(std::string_view record) {
  ParsedRecord columns;
  bool anyPair = false;
  for (const std::string_view item : splitAt(record, ',')) {
    const std::vector<std::string_view> parts = splitAt(item, '=');
    // The split comes before unescaping, so an escaped "=" inside a value does not count. "foo"
    // gives one part and "a=b=c" three; both are skipped with their keys unchecked.
    if (parts.size() != 2) continue;
    anyPair = true;
    const std::string_view key = parts[0];
    const auto column = canonicalJobColumn(key);
    if (!column) return std::nullopt;
    std::string value = parts[1].empty() ? std::string() : unescapeItem(parts[1]);
    if (key == "job_time_stamp") {
      if (auto utc = normaliseJobTimeStamp(value)) value = std::move(*utc);
    }
    const bool named = std::any_of(columns.begin(), columns.end(),
                                   [&](const auto& entry) { return entry.first == *column; });
    if (!named) columns.emplace_back(*column, std::move(value));
  }
  if (!anyPair) return std::nullopt;
  return columns;
}

}  // namespace qp::sync
