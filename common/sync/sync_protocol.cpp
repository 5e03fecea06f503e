/*
 * Sorts a stripped request line into its kind and cuts the record out of a put_job line.
 */
#include "common/sync/sync_protocol.h"

#include "common/sync/sync_text.h"

namespace qp::sync {

Request classifyRequest(std::string_view line) {
  if (line == "put_job") return Request::BarePutJob;
  // Stripping takes the blank off a lone "put_job ", so that line has already matched above.
  if (line.starts_with(kPutJobPrefix)) return Request::PutJob;
  if (equalIgnoringAsciiCase(line, "helo")) return Request::Helo;
  if (equalIgnoringAsciiCase(line, "get_ids_timestamp")) return Request::GetIdsTimestamp;
  if (equalIgnoringAsciiCase(line, "get_ids")) return Request::GetIds;
  if (equalIgnoringAsciiCase(line, "bye")) return Request::Bye;
  return Request::Unknown;
}

// Call it for PutJob lines: substr throws when the line is shorter than the prefix.
std::string_view putJobRecord(std::string_view line) {
  return line.substr(kPutJobPrefix.size());
}

}  // namespace qp::sync
