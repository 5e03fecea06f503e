/*
 * Reads the process's descriptor limits and sets the soft one to the hard one, which needs no
 * privilege.
 */
#include "common/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qp {

void raiseDescriptorLimit(SystemLog& log) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    log.warning(std::string("Cannot read the descriptor limit: ") + std::strerror(errno));
    return;
  }
  if (limit.rlim_cur == limit.rlim_max) return;
  // Kept for the warning, as the next line overwrites the old value in the struct.
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    log.warning("Cannot raise the descriptor limit from " + std::to_string(soft) + " to " +
                std::to_string(limit.rlim_max) + ": " + std::strerror(errno));
}

}  // namespace qp
