// For the console bench: a summary page written as PDF by the summary window, as Save as PDF
// writes it, on the offscreen platform.
#pragma once

#include <filesystem>
#include <string>

#include "manager/core/summary.h"

namespace qp::manager {

struct SummaryPdfRun {
  std::string failure;         // empty when the file is whole
  double rendererPeakMiB = 0;  // the highest resident set of the web engine's processes
  int parts = 0;               // 0 when printed in one piece
  int pages = 0;
};

// `inParts`: the page counts as too large to print in one piece, whatever its size.
SummaryPdfRun writeSummaryPdf(SummaryMarkup page, const std::filesystem::path& file, bool inParts);

}  // namespace qp::manager
