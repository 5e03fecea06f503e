// The text forms of the job-log export: CSV or Tab, a header line of column identifiers, LF line
// ends without a final one, "<null>" for NULL, and values that would break a line or a field
// enclosed in double quotes with their inner double quotes doubled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manager/core/local_time.h"

namespace qp::manager {

inline constexpr std::string_view kExportNull = "<null>";

// A single-precision number as seven significant figures at most: 595 for 595.0.
std::string formatExportReal(float value);

// Appends a text value, enclosed when it holds a comma, a line break (LF, VT, FF, CR, NEL, LS,
// PS), a double quote or the delimiter itself.
void appendExportText(std::string& out, std::string_view text, std::string_view delimiter);

// Rewrites stored UTC time stamps on the local wall clock ("%Y-%m-%d %H:%M:%S %z").
class LocalStampConverter {
 public:
  explicit LocalStampConverter(const TimeZone& zone) : zone_(zone) {}
  // The local form, or nothing when `stored` is not a time stamp.
  std::optional<std::string> convert(std::string_view stored);

 private:
  CachedZone zone_;
};

}  // namespace qp::manager
