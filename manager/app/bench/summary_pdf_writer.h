// For the console bench: a summary page written as PDF by the summary window, as Save as PDF
// writes it, on the offscreen platform.
#pragma once

#include <filesystem>
#include <string>

namespace qp::manager {

struct SummaryPdfRun {
  std::string failure;         // empty when the file is whole
  double rendererPeakMiB = 0;  // the highest resident set of the web engine's processes
};

SummaryPdfRun writeSummaryPdf(const std::string& html, const std::filesystem::path& file);

}  // namespace qp::manager
