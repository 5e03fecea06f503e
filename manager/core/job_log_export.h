// The text forms of the job-log export: CSV or Tab, a header line of column identifiers, LF line
// ends without a final one, "<null>" for NULL, and values that would break a line or a field
// enclosed in double quotes with their inner double quotes doubled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_log.h"
#include "manager/core/console_connection.h"
#include "manager/core/filter_clause.h"
#include "manager/core/local_time.h"
#include "manager/core/order_clause.h"

namespace qp::manager {

inline constexpr std::string_view kExportNull = "<null>";
// How many rows an export writes between two progress reports.
inline constexpr std::int64_t kExportProgressRows = 4096;

// A single-precision number as seven significant figures at most: 595 for 595.0.
std::string formatExportReal(float value);

// Appends a text value, enclosed when it holds a comma, a line break (LF, VT, FF, CR, NEL, LS,
// PS), a double quote or the delimiter itself.
void appendExportText(std::string& out, std::string_view text, std::string_view delimiter);

// Rewrites stored UTC time stamps on the local wall clock ("%Y-%m-%d %H:%M:%S %z").
class LocalStampConverter {
 public:
  explicit LocalStampConverter(const TimeZone& zone) : zone_(zone) {}
  // The local form, or nothing when `stored` is not a time stamp or its local year has no four
  // places.
  std::optional<std::string> convert(std::string_view stored);
  // The same into `out`, whose storage is reused; false where the above gives nothing.
  bool convert(std::string_view stored, std::string& out);

 private:
  CachedZone zone_;
};

// What an export reads, taken from the job table's data source, so that it can also run on a
// connection and a thread of its own.
struct JobLogExportRequest {
  std::filesystem::path database;
  std::vector<std::string_view> columns;  // constants of the fixed column list
  FilterClause filter = FilterClause::allJobs();
  OrderClause order;
  std::string delimiter = ",";
  std::vector<int> rows;  // ascending, each once
};

enum class ExportResult { Written, Cancelled, Failed };

// Called now and then with the rows written so far and all rows to write; false cancels.
using ExportProgress = std::function<bool(std::int64_t written, std::int64_t total)>;

// Writes the header and the rows of the request to `file`, which is replaced only once the whole
// text is written: a failed or cancelled export leaves no file behind and the old one intact.
ExportResult writeJobLog(ConsoleConnection& db, const JobLogExportRequest& request,
                         const TimeZone& zone, SystemLog& log, const std::filesystem::path& file,
                         const ExportProgress& progress = {});

}  // namespace qp::manager
