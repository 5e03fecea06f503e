// The console's readers of bytes it does not control: logo image headers in the central folder,
// billing-ID import files and stored time stamps. None may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manager/core/billing_id_import.h"
#include "manager/core/image_size.h"
#include "manager/core/job_log_export.h"
#include "manager/core/local_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qp::manager::imagePixelSize(bytes);
  for (std::string_view line : qp::manager::splitImportLines(bytes)) {
    auto id = qp::manager::importableId(line);
    if (id && (id->find('\0') != std::string::npos || !qp::manager::isValidUtf8(*id)))
      __builtin_trap();
  }
  qp::manager::FixedOffsetTimeZone zone(-12600);
  qp::manager::LocalStampConverter converter(zone);
  (void)converter.convert(bytes);
  std::string out;
  qp::manager::appendExportText(out, bytes, "\t");
  return 0;
}
