// The files of a PPD folder that the privileged tools edit.
#pragma once

#include <filesystem>
#include <vector>

namespace qp::ppd {

// Every regular file below `folder`, subfolders included, in path order. Symbolic links (to files
// or folders), FIFOs, sockets, devices and the temporary files of an atomic write are left out.
// An unreadable or missing folder gives what could be listed, possibly nothing.
std::vector<std::filesystem::path> listPpdFiles(const std::filesystem::path& folder);

}  // namespace qp::ppd
