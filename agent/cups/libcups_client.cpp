/*
 * Lists and cancels the jobs of a CUPS queue through libcups. Both requests open a connection of
 * their own with connect(), give up when that yields none, and leave the closing to the owning
 * pointer on whichever return follows. The one thing kept between requests is the server name
 * given at construction.
 */
#include "agent/cups/libcups_client.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <memory>

namespace qp::agent {

namespace {

constexpr int kConnectTimeoutMs = 30000;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

Http connect(const std::optional<std::string>& server) {
  const char* host = server ? server->c_str() : cupsServer();
  return Http(httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           kConnectTimeoutMs, nullptr));
}

}  // namespace

LibCupsClient::LibCupsClient(std::optional<std::string> server) : server_(std::move(server)) {}

std::optional<std::vector<CupsJob>> LibCupsClient::jobs(const std::string& printer) {
  Http http = connect(server_);
  if (!http) return std::nullopt;
  cups_job_t* list = nullptr;
  // The user's own jobs (1) in every state, finished ones included.
  int count = cupsGetJobs2(http.get(), &list, printer.c_str(), 1, CUPS_WHICHJOBS_ALL);
  if (count < 0) {
    // A queue that CUPS does not know holds no job; any other failure tells nothing.
    if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return std::vector<CupsJob>{};
    return std::nullopt;
  }
  std::vector<CupsJob> jobs;
  // Only the id and the state are copied, so nothing returned points into the list freed next.
  for (int i = 0; i < count; ++i) jobs.push_back(CupsJob{list[i].id, list[i].state});
  cupsFreeJobs(count, list);
  return jobs;
}

bool LibCupsClient::cancelJob(const std::string& printer, std::int32_t jobId) {
  Http http = connect(server_);
  if (!http) return false;
  // The 0 asks for a cancel without a purge, so the job can still be listed afterwards.
  return cupsCancelJob2(http.get(), printer.c_str(), jobId, 0) == IPP_STATUS_OK;
}

}  // namespace qp::agent
