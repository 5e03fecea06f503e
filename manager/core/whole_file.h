// Reads a whole regular file: billing-ID lists to import, the summary's template and logo.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qp::manager {

// The file's bytes; nullopt when it is not a regular file, cannot be read or does not fit in
// memory.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace qp::manager
