// The lines of the filter protocol, parsed without any I/O.
//
// A filter connection sends CR LF-terminated lines that begin with one of four command words.
// Anything that cannot be read as one of them leaves the connection idle: the agent neither
// answers nor reads further on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qp::filter {

// The longest line the agent reads, CR LF included. Real lines carry a job id and a CUPS queue
// name; without a cap a peer that never sends CR LF would grow the read buffer without bound.
inline constexpr std::size_t kMaxLineBytes = 8 * 1024;

// The largest job archive an "addJob" line may announce. A job archive is a kilobyte or two; the
// bound keeps what a connection holds as the body arrives small, whatever its peer announces.
inline constexpr std::size_t kMaxJobBytes = 64 * 1024;

struct FilterLine {
  enum class Kind {
    Idle,         // nothing to do, and nothing more to read on this connection
    AddJob,       // read `byteCount` bytes of job archive next
    JobTooLarge,  // close: an "addJob" line announced more than kMaxJobBytes
    JobStatus,    // reply with the status of (jobId, printer)
    PrintedJob,   // close; hand (jobId, printer) on when hasJob
    RemoveJob,    // close
  };
  Kind kind = Kind::Idle;
  std::size_t byteCount = 0;
  bool hasJob = false;
  std::int32_t jobId = 0;
  std::string printer;
};

// Parses one line without its CR LF.
FilterLine parseFilterLine(std::span<const std::uint8_t> line);
inline FilterLine parseFilterLine(std::string_view line) {
  return parseFilterLine(
      std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

// The one thing the agent ever writes: a status number and CR LF.
std::string statusReply(std::int32_t status);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace qp::filter
