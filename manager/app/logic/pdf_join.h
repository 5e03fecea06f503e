// Joining PDF files: a summary printed in parts becomes one document, of the pages a print
// dialog chose. Done with qpdf, which copies each page with the objects it uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qp::manager {

// Pages counted from 1, both ends included.
using PdfPageRange = std::pair<int, int>;

// Writes to `target` the pages of `parts`, in order, that lie in `ranges` (every page when there
// is none), under the document information of the first part. Empty on success, else the reason
// (`target` is then not to be used).
std::string joinPdfFiles(const std::vector<std::filesystem::path>& parts,
                         const std::filesystem::path& target,
                         const std::vector<PdfPageRange>& ranges);

// The number of pages of a PDF file; nothing when it cannot be read.
std::optional<int> pdfPageCount(const std::filesystem::path& file);

}  // namespace qp::manager
