// The agent's CUPS client over libcups.
//
// libcups keeps its server and user settings per thread, and the polls run on global-queue
// threads, so each request opens its own connection to the server named at construction (or,
// by default, to what libcups finds for the calling thread: the CUPS_SERVER environment
// variable, then the client configuration) and closes it afterwards. Safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "agent/core/cups_client.h"

namespace qp::agent {

class LibCupsClient final : public CupsClient {
 public:
  // `server`: a host name or a domain socket path; nullopt for libcups's own choice.
  explicit LibCupsClient(std::optional<std::string> server = std::nullopt);

  std::optional<std::vector<CupsJob>> jobs(const std::string& printer) override;
  bool cancelJob(const std::string& printer, std::int32_t jobId) override;

 private:
  std::optional<std::string> server_;
};

}  // namespace qp::agent
