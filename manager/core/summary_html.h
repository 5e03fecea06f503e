// The pieces of the summary page: the fold of the grouped page sums into lines per billing ID,
// media and media type, the rows of the data and general tables, escaping and the one-pass
// filling of the template's placeholders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::manager {

// &, <, >, " and ' as character references.
std::string escapeHtml(std::string_view text);

// One line of the data table, or the break with the billing ID's totals after its lines.
struct SummaryEntry {
  bool isBreak = false;
  std::string billingId;  // "" on every line of a billing ID but its first, and on breaks
  std::string media;
  std::string mediaType;
  std::int64_t pagesMono = 0;
  std::int64_t pagesColour = 0;
  bool operator==(const SummaryEntry&) const = default;
};

// Adds up page sums per billing ID, media and media type, mono and colour apart. Groups that
// the database keeps apart but the page shows alike (a NULL and an empty billing ID; colour
// NULL, 0 and '') add up in one line, whatever order they arrive in; lines come out in byte
// order of their texts, as SQLite orders them.
class SummaryFold {
 public:
  void add(const std::string& billingId, const std::string& media, const std::string& mediaType,
           bool colour, std::int64_t pages);
  std::vector<SummaryEntry> entries() const;
  std::int64_t totalMono() const { return totalMono_; }
  std::int64_t totalColour() const { return totalColour_; }

 private:
  using Lines =
      std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>>;
  std::map<std::string, Lines> byBillingId_;
  std::int64_t totalMono_ = 0;
  std::int64_t totalColour_ = 0;
};

// A place between two entries of the data table where its rows may be cut, to print a page too
// large for one piece in parts: where the entry begins, and whether a billing ID's rows begin
// there (the cuts that keep a billing ID's lines and its totals together).
struct RowCut {
  std::size_t at = 0;
  bool billingId = false;
  bool operator==(const RowCut&) const = default;
};

// The rows that replace "[summaryDataTableRows]", joined by "\n". `cuts`, when given, receives
// where each entry begins in them.
std::string dataTableRows(const std::vector<SummaryEntry>& entries,
                          std::vector<RowCut>* cuts = nullptr);

struct GeneralCounts {
  std::int64_t pagesMono = 0, pagesColour = 0;
  std::int64_t documentsMono = 0, documentsColour = 0;
  std::int64_t jobsMono = 0, jobsColour = 0;
};
// The rows that replace "[summaryGeneralTableRows]".
std::string generalTableRows(const GeneralCounts& counts);

// The page for a selection without jobs: named after the list, or general without one.
std::string noDataPage(const std::string* listName);

// Replaces every placeholder of `replacements` in one pass over the template: text put in for
// one placeholder is never searched for another. `placed`, when given, receives for each text
// put in the index of its placeholder and where the text begins in the result.
std::string fillTemplate(std::string_view templateText,
                         const std::vector<std::pair<std::string_view, std::string>>& replacements,
                         std::vector<std::pair<std::size_t, std::size_t>>* placed = nullptr);

}  // namespace qp::manager
