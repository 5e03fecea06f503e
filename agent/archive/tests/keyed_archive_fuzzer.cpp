// Feeds arbitrary bytes to the job-archive reader, which reads what any local user sends.
//
// An input whose first byte is odd is not an archive but a list of (position, byte) edits to a
// valid job archive: that reaches the object graph at once, where random bytes would first have
// to rediscover the whole container format.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "agent/archive/keyed_archive.h"
#include "agent/archive/tests/archive_writer.h"

namespace {

const std::vector<std::uint8_t>& validJob() {
  static const std::vector<std::uint8_t> job = qp::archive::testing::ArchiveWriter::job(
      {{"device_name", "Office"}, {"app_name", "Writer"}, {"document_name", "report.pdf"}},
      {{"cups_job_id", 42}, {"page_count", 3}, {"colour", 1}});
  return job;
}

void check(std::span<const std::uint8_t> bytes) {
  const auto result = qp::archive::decodeJobArchive(bytes);
  if (result.ok() && !result.root->contains("jobDict")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && (data[0] & 1)) {
    std::vector<std::uint8_t> edited = validJob();
    for (std::size_t i = 1; i + 2 < size; i += 3) {
      const std::size_t at = (std::size_t{data[i]} << 8 | data[i + 1]) % edited.size();
      edited[at] = data[i + 2];
    }
    check(edited);
    return 0;
  }
  check(std::span(data, size));
  return 0;
}
