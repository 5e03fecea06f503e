// Feeds arbitrary bytes through everything the server does with a received line before it touches
// the database.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/sync/job_record.h"
#include "common/sync/sync_protocol.h"
#include "common/sync/sync_text.h"
#include "common/sync/sync_time_stamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!qp::sync::isValidUtf8(bytes)) return 0;
  const std::string_view line = qp::sync::stripLine(bytes);
  if (qp::sync::classifyRequest(line) == qp::sync::Request::PutJob) {
    if (auto record = qp::sync::parseJobRecord(qp::sync::putJobRecord(line))) {
      for (const auto& [column, value] : *record)
        if (!qp::sync::canonicalJobColumn(column)) __builtin_trap();
    }
  }
  qp::sync::decodeIdList(line);
  qp::sync::parseChangeTime(line);
  return 0;
}
