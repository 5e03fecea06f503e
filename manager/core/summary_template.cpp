/*
 * Picks the template text and the logo markup for the summary page from one folder. The folder is
 * listed once, and the sorted names decide both whether a site template is there and which logo is
 * taken. A folder that cannot be listed leaves the built-in text and no logo value.
 */
#include "manager/core/summary_template.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "manager/core/whole_file.h"

namespace qp::manager {
namespace {

constexpr std::string_view kTemplateName = "summaryReport.html";
constexpr std::string_view kLogoStem = "summaryLogo";
constexpr std::array<std::string_view, 5> kImageExtensions = {".png", ".gif", ".jpg", ".jpeg",
                                                              ".bmp"};

// The names directly in `folder`, in byte order so that the choice among several logos does not
// depend on the file system's order; nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> listFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first usable name in byte order wins, so "summaryLogo.gif" goes before "summaryLogo.png".
// Extensions are compared with their case: ".PNG" is passed over.
std::string logoMarkup(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::filesystem::path file = folder / name;
    if (file.stem() != kLogoStem) continue;
    std::string extension = file.extension().string();
    // An HTML logo goes in as it stands, without scaling. One that cannot be read gives "" and
    // ends the search.
    if (extension == ".html") return readWholeFile(file).value_or("");
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) ==
        kImageExtensions.end())
      continue;
    PixelSize size =
        fitLogo(imagePixelSize(readWholeFile(file).value_or("")).value_or(PixelSize{}));
    return "<img src=\"file://" + file.string() +
           "\" style=\"width: " + std::to_string(size.width) +
           "px;height: " + std::to_string(size.height) + "px;\"/>";
  }
  return "";
}

}  // namespace

// Width is limited first; the second step can only shrink it further, so both limits hold at the
// end. 700 x 400 becomes 350 x 200 and then 175 x 100. A smaller logo is not enlarged.
PixelSize fitLogo(PixelSize size) {
  double width = static_cast<double>(size.width), height = static_cast<double>(size.height);
  if (width > 350) {
    height = height / width * 350;
    width = 350;
  }
  if (height > 100) {
    width = width / height * 100;
    height = 100;
  }
  return PixelSize{static_cast<long>(width), static_cast<long>(height)};
}

SummaryTemplate loadSummaryTemplate(const std::filesystem::path& folder,
                                    std::string_view builtInTemplate) {
  SummaryTemplate result{std::string(builtInTemplate), std::nullopt};
  auto names = listFolder(folder);
  if (!names) return result;
  // The binary search relies on the order listFolder() sorted the names into.
  if (std::binary_search(names->begin(), names->end(), std::string(kTemplateName))) {
    // A site template that cannot be read leaves the console's own in place.
    if (auto text = readWholeFile(folder / kTemplateName)) result.text = std::move(*text);
  }
  // Asks the text chosen above, so a site template without the placeholder spares the reading of
  // any logo.
  if (result.text.find("[summaryLogo]") != std::string::npos)
    result.logo = logoMarkup(folder, *names);
  return result;
}

}  // namespace qp::manager
