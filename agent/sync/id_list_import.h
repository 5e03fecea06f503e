// Replacing the user's billing-ID list by the server's, off the main thread. A site's list may
// run to a million IDs, and whatever answers at the service found by DNS-SD may send any bytes:
// the list is checked and bounded first, staged in a temporary table of the import's own
// connection, and then applied to `ids` in short transactions (the IDs it lacks added first, those
// the server no longer lists removed after), so that no other holder of the file waits long for it.
// Readers in between see the old list with some of the new IDs, or the new list with some of the
// old ones: never a list without an ID that both hold.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>

#include "socket/quern_packets.h"

namespace qp::agent {

// The most IDs a list may hold; the bytes are bounded by the read of the reply.
inline constexpr std::size_t kMaxListIds = 1'000'000;

struct IdListImport {
  enum class Outcome {
    Stored,     // `ids` holds the list
    Refused,    // the list is not acceptable: too long, or not text; `ids` is unchanged
    Failed,     // the database refused; `ids` may hold some of the new IDs besides the old
    Cancelled,  // stopped between two transactions, as Failed
  };
  Outcome outcome = Outcome::Failed;
  std::size_t skipped = 0;  // IDs left out because they hold control characters
  std::string message;      // why it was refused or failed
};

// Imports the list line `reply` (as read, LF included) into `ids` of `database`. Checks
// `cancelled` between transactions. Call it on a thread that may block.
IdListImport importIdList(const std::filesystem::path& database, const quern::Bytes& reply,
                          const std::atomic<bool>& cancelled);

}  // namespace qp::agent
