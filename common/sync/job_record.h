// The job record of a "put_job " line: "key=value" items joined by ",", one per `job` column
// other than `id`. The client builds it from a local row; the server parses it into the columns it
// will insert. Keys are checked against the fixed column list, so that the statement the server
// prepares only ever names columns from that list, never a spelling that came from the peer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::sync {

// The canonical spelling of `key` when it names a travelling column, compared ignoring ASCII case
// as the database compares column names; nothing otherwise.
std::optional<std::string_view> canonicalJobColumn(std::string_view key);

// One column of a local row: its name and its text, or nothing for NULL.
struct RecordField {
  std::string column;
  std::optional<std::string> value;
};

// The record text (without "put_job " and LF) for `fields` in the order given.
std::string encodeJobRecord(const std::vector<RecordField>& fields);

// What the server makes of a record: the columns to insert, each named canonically, with the value
// to bind as text. Items without exactly one "=" are skipped; a column named again keeps its first
// value. Nothing when a key names no travelling column or no item was a valid pair.
using ParsedRecord = std::vector<std::pair<std::string_view, std::string>>;
std::optional<ParsedRecord> parseJobRecord(std::string_view record);

}  // namespace qp::sync
