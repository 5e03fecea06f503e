/*
 * Writes chosen rows of the job table to a delimited text file. exportRequest copies what the data
 * source shows into a request, and writeJobLog works from that request and the connection it is
 * given, without touching the data source. It reads the rows in runs, turns each value into text
 * by its storage class and collects the text in a buffer that goes to a ReplacingFile, whose
 * commit comes last. Row numbers are offsets into the filtered and ordered result, so they mean
 * something only together with the request's filter and order.
 */
#include "manager/core/job_log_export.h"

#include <algorithm>
#include <bit>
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
  // A longer delimiter is searched for after the loop; until then the comma stands in, which is
  // tested anyway and so changes nothing.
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

// %g drops trailing zeros, so 8.5 stays "8.5" and 210.0 becomes "210".
std::string formatExportReal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return text;
}

// With a comma as delimiter, a"b comes out as "a""b" and plain text is appended unchanged.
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
  std::string text;
  if (!convert(stored, text)) return std::nullopt;
  return text;
}

// `out` is cleared only after both checks have passed, so a false return leaves its former text in
// place.
bool LocalStampConverter::convert(std::string_view stored, std::string& out) {
  auto instant = parseStamp(stored);
  if (!instant) return false;
  const CivilTime local = zone_.toLocal(*instant);
  if (!hasFourDigitYear(local)) return false;  // written as stored rather than as another date
  out.clear();
  appendCivil(out, local, /*withOffset=*/true);
  return true;
}

JobLogExportRequest JobTableDataSource::exportRequest(std::span<const int> rows) const {
  JobLogExportRequest request{db_.path(), columns_, filter_, order_, delimiter_, {}};
  request.rows.assign(rows.begin(), rows.end());
  // writeJobLog relies on this order to find runs and to spot negative rows: a selection of 7, 3,
  // 4, 3 becomes 3, 4, 7.
  std::sort(request.rows.begin(), request.rows.end());
  request.rows.erase(std::unique(request.rows.begin(), request.rows.end()), request.rows.end());
  return request;
}

bool JobTableDataSource::writeToFile(const std::filesystem::path& file, std::span<const int> rows) {
  return writeJobLog(db_, exportRequest(rows), zone_, log_, file) == ExportResult::Written;
}

ExportResult writeJobLog(ConsoleConnection& db, const JobLogExportRequest& request,
                         const TimeZone& zone, SystemLog& log, const std::filesystem::path& file,
                         const ExportProgress& progress) {
  const std::vector<int>& sorted = request.rows;
  const std::vector<std::string_view>& columns = request.columns;
  const std::string& delimiter = request.delimiter;
  // The rows ascend, so the first one speaks for all of them when negative numbers are ruled out.
  if (file.empty() || sorted.empty() || sorted.front() < 0) return ExportResult::Failed;
  const auto total = static_cast<std::int64_t>(sorted.size());
  if (progress && !progress(0, total)) return ExportResult::Cancelled;

  ReplacingFile out(file);
  if (!out.ok()) return ExportResult::Failed;

  std::string text;
  std::string selected;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      text += delimiter;
      selected += ", ";
    }
    text += columns[i];
    selected += columns[i];
  }
  // Without columns the SELECT still needs an expression; the rows are stepped as usual and each
  // adds just its line break.
  if (selected.empty()) selected = "NULL";
  LocalStampConverter stamps(zone);
  std::string localStamp;
  std::uint32_t lastRealBits = 0;
  std::string lastRealText;
  // One statement per run of neighbouring rows, stepped from row to row.
  for (std::size_t i = 0; i < sorted.size();) {
    // Rows 3, 4, 5, 9 make two statements: one from offset 3 for 3 rows, one from offset 9 for 1
    // row.
    std::size_t runEnd = i + 1;
    while (runEnd < sorted.size() && sorted[runEnd] == sorted[runEnd - 1] + 1) ++runEnd;
    auto statement = db.prepare(composePageStatement(
        selected, request.filter, request.order, sorted[i], static_cast<std::int64_t>(runEnd - i)));
    if (!statement) return ExportResult::Failed;
    for (; i < runEnd; ++i) {
      // Fewer rows than the run asked for, for instance after jobs were deleted, fail the whole
      // export just as a read error does.
      if (statement->step() != db::Statement::Step::Row) {
        log.error("AHHH!");
        return ExportResult::Failed;
      }
      // The break goes before each row, which also parts the header from the first row and leaves
      // the last line without one.
      text += '\n';
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c) text += delimiter;
        int column = static_cast<int>(c);
        switch (statement->columnType(column)) {
          case db::Statement::Type::Integer: {
            // A 32-bit number takes 11 characters at most, sign included, so to_chars has room for
            // every value.
            char digits[16];
            auto end = std::to_chars(digits, digits + sizeof digits,
                                     static_cast<std::int32_t>(statement->columnInt(column)))
                           .ptr;
            text.append(digits, end);
            break;
          }
          case db::Statement::Type::Real: {
            // Paper sizes repeat from row to row, and formatting a number is one of the writer's
            // costliest steps. The bits decide, not ==, which holds for -0 and 0.
            const auto value = static_cast<float>(statement->columnReal(column));
            // The empty text means that nothing has been formatted yet. Without that test a first
            // value of 0.0, whose bits equal the initial 0, would be written as nothing.
            if (std::bit_cast<std::uint32_t>(value) != lastRealBits || lastRealText.empty()) {
              lastRealBits = std::bit_cast<std::uint32_t>(value);
              lastRealText = formatExportReal(value);
            }
            text += lastRealText;
            break;
          }
          case db::Statement::Type::Text: {
            std::string_view value = statement->columnTextView(column);
            // `value` then views localStamp, which holds until the next conversion; the text is
            // appended before that.
            if (columns[c] == kJobTimeStamp && stamps.convert(value, localStamp))
              value = localStamp;
            appendExportText(text, value, delimiter);
            break;
          }
          case db::Statement::Type::Blob:
            appendExportText(text, kUnsupported, delimiter);
            break;
          case db::Statement::Type::Null:
            text += kExportNull;
            break;
        }
      }
      // Handing the text on at 1 MiB keeps memory bounded however many rows are exported.
      if (text.size() >= (1 << 20)) {
        out.write(text);
        text.clear();
      }
      // `i` counts across all runs, so this is the total so far, including rows still in the
      // buffer. With 10000 rows, progress is reported at 0, 4096, 8192 and finally 10000.
      const auto written = static_cast<std::int64_t>(i) + 1;
      if (progress && written % kExportProgressRows == 0 && !progress(written, total))
        return ExportResult::Cancelled;
    }
  }
  out.write(text);
  // The last word before the file appears: a cancel up to here leaves nothing.
  if (progress && !progress(total, total)) return ExportResult::Cancelled;
  return out.commit() ? ExportResult::Written : ExportResult::Failed;
}

}  // namespace qp::manager
