// Where the summary page comes from: the site's "summaryReport.html" in the central folder when
// there is one, else the console's own; and the optional logo "summaryLogo.*" beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "manager/core/image_size.h"

namespace qp::manager {

struct SummaryTemplate {
  std::string text;
  // The logo's markup: "" when none is found, nothing when none was looked for (the folder
  // could not be listed, or the template has no "[summaryLogo]").
  std::optional<std::string> logo;
};

SummaryTemplate loadSummaryTemplate(const std::filesystem::path& folder,
                                    std::string_view builtInTemplate);

// Scales a logo down to fit 350 x 100 pixels, keeping its proportions (whole pixels, cut
// toward zero).
PixelSize fitLogo(PixelSize size);

// The console's own template.
std::string_view builtInSummaryTemplate();

}  // namespace qp::manager
