// Any bytes through the edits and their undo: no crash, and a file that holds none of the texts
// the tools add or look for comes back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/ppd/ppd_edits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string ppd = original;
  for (int pass = 0; pass < 3; ++pass) {
    qp::ppd::editPrefilters(ppd);
    qp::ppd::routeRemoteFilters(ppd);
  }
  qp::ppd::undoEdits(ppd);

  const bool untouchedByTheTools = original.find("K7") == std::string::npos &&
                                   original.find("qpfilter") == std::string::npos &&
                                   original.find("APRemoteQueueID") == std::string::npos;
  if (untouchedByTheTools && ppd != original) std::abort();
  return 0;
}
