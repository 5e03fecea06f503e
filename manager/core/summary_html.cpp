/*
 * Builds the HTML pieces of the summary page from plain values, with no database or file access.
 * Page sums go into the fold one by one, the fold lists them as entries with each billing ID
 * closed by its totals, and the table function renders those entries and notes where each begins.
 * Filling the template then puts the finished rows in place and can report where they landed, so
 * that the offsets within the rows can be turned into offsets within the page. Data texts are
 * escaped while a row is built, because the filling copies its replacements as they stand.
 */
#include "manager/core/summary_html.h"

namespace qp::manager {
namespace {

// Ends one cell and opens the next. A line of six cells takes five of these between the opening in
// lineRow and its closing tags, so a change to the cell markup has to be made in all three places.
constexpr std::string_view kDataCellSeparator =
    "</span></div></td><td class=\"tableCellStyle\"><div class=\"style16\"><span "
    "class=\"tableRowStyle\">";

std::string lineRow(const SummaryEntry& e) {
  std::string row =
      "\t<tr class=\"tableRowStyle\"><td class=\"tableCellStyle\"><div class=\"style16\"><span "
      "class=\"tableRowStyle\">";
  row += escapeHtml(e.billingId);
  row += kDataCellSeparator;
  row += escapeHtml(e.media);
  row += kDataCellSeparator;
  row += escapeHtml(e.mediaType);
  row += kDataCellSeparator;
  row += std::to_string(e.pagesMono);
  row += kDataCellSeparator;
  row += std::to_string(e.pagesColour);
  row += kDataCellSeparator;
  row += std::to_string(e.pagesMono + e.pagesColour);
  row += "</span></div></td></tr>";
  return row;
}

// One break entry becomes three table rows: a spacer, the totals and a closing rule. The totals
// row fills the same six columns as a line: two empty cells, the label and three numbers.
std::string breakRow(const SummaryEntry& e) {
  std::string row =
      "<tr class=\"tableRowStyle\"><td class=\"tableCellStyle\" colspan=\"6\">"
      "\t\t\t\t<div class=\"style17\"><span class=\"tableRowStyle\">&nbsp;</span></div></td></tr>"
      "\t\t\t\t<tr class=\"tableRowStyle\"><td></td><td></td>"
      "\t\t\t\t<td class=\"tableCellStyle\"><div class=\"style17\"><span "
      "class=\"tableRowStyle\">Total:</span></div></td>";
  for (std::int64_t number : {e.pagesMono, e.pagesColour, e.pagesMono + e.pagesColour}) {
    row +=
        "\t\t\t\t<td class=\"tableCellStyle\"><div class=\"style17\"><span "
        "class=\"tableRowStyle\">";
    row += std::to_string(number);
    row += "</span></div></td>";
  }
  row += "\t\t\t\t</tr><tr class=\"tableHRStyle\"><td>&nbsp;</td></tr>";
  return row;
}

// The label goes in unescaped, so it has to be valid HTML already; the callers here pass literals.
std::string generalRow(std::string_view label, std::int64_t mono, std::int64_t colour) {
  std::string row =
      "<tr class=\"tableRowStyle\">"
      "\t\t\t<td colspan=\"2\" style=\"background-color: white;\">&nbsp</td>"
      "\t\t\t<td class=\"tableCellStyle\"><div class=\"style17\"><span class=\"tableRowStyle\">";
  row += label;
  row += "</span></div></td>";
  for (std::int64_t number : {mono, colour, mono + colour}) {
    row +=
        "\t\t\t<td class=\"tableCellStyle\"><div class=\"style16\"><span "
        "class=\"tableRowStyle\">";
    row += std::to_string(number);
    row += "</span></div></td>";
  }
  row += "\t\t\t</tr>";
  return row;
}

}  // namespace

// Works byte by byte in one pass, so the ampersands it writes are not escaped again. UTF-8 text
// passes through unchanged, since no byte of a multi-byte character equals one of the five.
// Calling it twice on a text would change it again.
std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void SummaryFold::add(const std::string& billingId, const std::string& media,
                      const std::string& mediaType, bool colour, std::int64_t pages) {
  // The first use of a key creates its line with both sums at zero, so later calls add to it: 3
  // and then 4 mono pages give 7. A call with 0 pages still creates a line.
  auto& line = byBillingId_[billingId][{media, mediaType}];
  (colour ? line.second : line.first) += pages;
  (colour ? totalColour_ : totalMono_) += pages;
}

// For a billing ID with lines of 3 mono and 1 colour, and 2 mono and 0 colour, this gives two
// lines and a break of 5 and 1. No break stands without a line, since add() creates both levels of
// the map together.
std::vector<SummaryEntry> SummaryFold::entries() const {
  std::vector<SummaryEntry> entries;
  for (const auto& [billingId, lines] : byBillingId_) {
    SummaryEntry totals;
    totals.isBreak = true;
    bool first = true;
    for (const auto& [key, pages] : lines) {
      entries.push_back(SummaryEntry{false, first ? billingId : std::string(), key.first,
                                     key.second, pages.first, pages.second});
      first = false;
      totals.pagesMono += pages.first;
      totals.pagesColour += pages.second;
    }
    entries.push_back(std::move(totals));
  }
  return entries;
}

std::string dataTableRows(const std::vector<SummaryEntry>& entries, std::vector<RowCut>* cuts) {
  std::string rows;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) rows += '\n';
    // Taken after the line feed, so a cut falls exactly on the entry's first character. Entries
    // line, line, break, line get the flags true, false, false, true.
    if (cuts) cuts->push_back({rows.size(), i == 0 || entries[i - 1].isBreak});
    rows += entries[i].isBreak ? breakRow(entries[i]) : lineRow(entries[i]);
  }
  return rows;
}

std::string generalTableRows(const GeneralCounts& c) {
  return generalRow("Pages:", c.pagesMono, c.pagesColour) + "\t\t\t" +
         generalRow("Documents:", c.documentsMono, c.documentsColour) + "\t\t\t" +
         generalRow("Jobs:", c.jobsMono, c.jobsColour);
}

std::string noDataPage(const std::string* listName) {
  if (listName)
    return "<html><body><center><h3 style=\"color: #666666;\">The smart list &quot;" +
           escapeHtml(*listName) + "&quot; has no data to summarize.</h3></center></body></html>";
  return "<html><body><center><h3 style=\"color: #666666;\">The is no data to "
         "summarize.</h3></center></body></html>";
}

// Placeholders have to begin with '[', the only character the scan stops at. The first match in
// the order of `replacements` wins, so a placeholder that is the start of another has to come
// after it.
std::string fillTemplate(std::string_view templateText,
                         const std::vector<std::pair<std::string_view, std::string>>& replacements,
                         std::vector<std::pair<std::size_t, std::size_t>>* placed) {
  std::string page;
  page.reserve(templateText.size());
  std::size_t at = 0;
  while (at < templateText.size()) {
    std::size_t open = templateText.find('[', at);
    if (open == std::string_view::npos) break;
    page += templateText.substr(at, open - at);
    at = open;
    bool replaced = false;
    for (std::size_t index = 0; index < replacements.size(); ++index) {
      const auto& [placeholder, text] = replacements[index];
      if (templateText.substr(open).starts_with(placeholder)) {
        if (placed) placed->emplace_back(index, page.size());
        page += text;
        at = open + placeholder.size();
        replaced = true;
        break;
      }
    }
    // A bracket that opens no placeholder is kept as text. Moving on by one character only lets
    // "[[x]" still match "[x]" at the second bracket.
    if (!replaced) {
      page += '[';
      ++at;
    }
  }
  page += templateText.substr(std::min(at, templateText.size()));
  return page;
}

}  // namespace qp::manager
