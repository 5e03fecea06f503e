// A file name for rows dragged out to a folder: "Untitled.csv", else the first free
// "Untitled1.csv", "Untitled2.csv", ...
#pragma once

#include <filesystem>
#include <string_view>

namespace qp::manager {

std::filesystem::path uniqueFileName(const std::filesystem::path& folder, std::string_view base,
                                     std::string_view extension);

}  // namespace qp::manager
