#include "manager/core/summary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "manager/core/criteria_description.h"
#include "manager/core/image_size.h"
#include "manager/core/smart_list_translator.h"
#include "manager/core/summary_html.h"
#include "manager/core/summary_template.h"
#include "manager/core/tests/fake_log.h"
#include "manager/core/tests/file_contents.h"
#include "manager/core/tests/job_database.h"

namespace qp::manager {
namespace {

using testing::contentsOf;
using testing::FakeLog;
using testing::FixedClock;
using testing::Job;
using testing::JobDatabase;
using testing::TempFolder;

Instant utc(int y, int mo, int d, int h, int mi, int s) {
  return utcFromCivil(CivilTime{y, mo, d, h, mi, s});
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string bigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string littleEndian(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}
std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1A\n", 8) + bigEndian32(13) + "IHDR" + bigEndian32(w) +
         bigEndian32(h) + std::string("\x08\x02\x00\x00\x00", 5);
}
std::string gif(std::uint32_t w, std::uint32_t h) {
  return "GIF89a" + littleEndian(w, 2) + littleEndian(h, 2) + std::string(3, '\0');
}
std::string bmp(std::int32_t w, std::int32_t h) {
  return "BM" + std::string(12, '\0') + littleEndian(40, 4) +
         littleEndian(static_cast<std::uint32_t>(w), 4) +
         littleEndian(static_cast<std::uint32_t>(h), 4) + std::string(28, '\0');
}
std::string jpeg(std::uint32_t w, std::uint32_t h) {
  // SOI, an APP0 segment to skip, then a baseline frame header.
  return std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08", 13) +
         static_cast<char>(h >> 8) + static_cast<char>(h) + static_cast<char>(w >> 8) +
         static_cast<char>(w) + std::string("\x03\x01\x22\x00", 4);
}

// Zone UTC+1, now Tuesday 2024-03-05 14:30:00 local.
class SummaryTest : public ::testing::Test {
 protected:
  Summary builder() {
    return Summary(SummarySettings{clock, zone, log, folder.path(), "Ann <Admin>", "host&1"});
  }
  std::string summaryOf(const SmartList* list) {
    Summary summary = builder();
    EXPECT_TRUE(summary.setDB(database.file()));
    SmartListTranslator translator(clock, zone, log);
    summary.setSQLWhere(list ? translator.SQLWhereFromSmartList(*list) : FilterClause::allJobs());
    return summary.HTMLSummaryFor(list);
  }

  JobDatabase database;
  TempFolder folder;  // the central folder
  FixedClock clock{utc(2024, 3, 5, 13, 30, 0)};
  FixedOffsetTimeZone zone{3600};
  FakeLog log;
};

TEST_F(SummaryTest, GoldenPageForASmallDatabase) {
  auto add = [&](std::optional<std::string> billingId, std::optional<std::string> media, int pages,
                 int copies, std::optional<int> colour) {
    Job job;
    job.billingId = std::move(billingId);
    job.media = std::move(media);
    job.pages = pages;
    job.copies = copies;
    job.colour = colour;
    return database.add(job);
  };
  add("ACME <1>", "A4", 3, 2, 0);             // mono 6
  add("ACME <1>", "A4", 2, 1, 1);             // colour 2
  add("ACME <1>", "A4", 1, 1, std::nullopt);  // a NULL colour counts as mono: adds 1
  std::int64_t textColour = add("ACME <1>", "A4", 4, 1, 0);
  database.connection().exec(
      ("UPDATE job SET colour = '' WHERE id = " + std::to_string(textColour) + ";").c_str());
  add("ACME <1>", "Letter", 5, 1, 1);  // a second media: a second line
  add(std::nullopt, "A4", 1, 1, 0);    // NULL and '' billing IDs share one line
  add("", "A4", 2, 1, 0);
  add(std::nullopt, std::nullopt, 1, 3, 1);
  add("[date]", "A3", 10, 1, 1);  // a placeholder as data stays as it is

  writeFile(folder.path() / "summaryReport.html",
            "<p>[summaryLogo]|[smartListName]|[date]|[username]|[hostname]|[unknown]</p>\n"
            "<p>[querySummary]</p>\n<table>[summaryGeneralTableRows]</table>\n"
            "<table>[summaryDataTableRows]</table>\n<p>[smartListName]</p>");
  writeFile(folder.path() / "summaryLogo.png", png(700, 100));

  SmartList list{"Jobs <&> 'x'", "any"};
  list.criteria = {Criterion{"page_count", ">=", "0"}, Criterion{"billing_id", "begins", "<b>"},
                   Criterion{"colour", "= 1"}, Criterion{"job_time_stamp", "thisWeek"}};
  std::string html = summaryOf(&list);
  auto golden =
      std::filesystem::path(std::getenv("QP_SOURCE_DIR") ? std::getenv("QP_SOURCE_DIR") : ".") /
      "manager/core/tests/golden/summary.html";
  // The temporary folder's name varies from run to run.
  std::string stable = html;
  for (std::size_t at; (at = stable.find(folder.path().string())) != std::string::npos;)
    stable.replace(at, folder.path().string().size(), "$CENTRAL");
  EXPECT_EQ(stable, contentsOf(golden));
  if (std::getenv("QP_UPDATE_GOLDEN")) writeFile(golden, stable);

  // The parts the golden file shows, spelled out.
  std::string logo = "<img src=\"file://" + (folder.path() / "summaryLogo.png").string() +
                     "\" style=\"width: 350px;height: 50px;\"/>";
  EXPECT_NE(html.find("<p>" + logo +
                      "|Jobs &lt;&amp;&gt; &#39;x&#39;|14:30:00 2024-03-05 +0100|Ann "
                      "&lt;Admin&gt;|host&amp;1|[unknown]</p>"),
            std::string::npos);
  EXPECT_NE(html.find(">[date]<"), std::string::npos);
  EXPECT_EQ(html.find("ACME <1>"), std::string::npos);
}

TEST_F(SummaryTest, NoDataPagesAndMissingSettings) {
  SmartList empty{"<none>", "all", {Criterion{"billing_id", "=", "nobody"}}};
  database.add(Job{"somebody"});
  EXPECT_EQ(summaryOf(&empty),
            "<html><body><center><h3 style=\"color: #666666;\">The smart list &quot;&lt;none&gt;"
            "&quot; has no data to summarize.</h3></center></body></html>");
  database.connection().exec("DELETE FROM job;");
  EXPECT_EQ(summaryOf(nullptr),
            "<html><body><center><h3 style=\"color: #666666;\">The is no data to "
            "summarize.</h3></center></body></html>");

  Summary noDatabase = builder();
  noDatabase.setSQLWhere(FilterClause::allJobs());
  try {
    noDatabase.HTMLSummaryFor(nullptr);
    ADD_FAILURE();
  } catch (const SummaryError& error) {
    EXPECT_EQ(error.name(), "QPDBNotSet");
    EXPECT_STREQ(error.what(), "NO Database is set");
  }
  Summary noClause = builder();
  ASSERT_TRUE(noClause.setDB(database.file()));
  try {
    noClause.HTMLSummaryFor(nullptr);
    ADD_FAILURE();
  } catch (const SummaryError& error) {
    EXPECT_EQ(error.name(), "QPWhereNotSet");
  }
}

TEST_F(SummaryTest, AllJobsUseTheBuiltInTemplateWhenTheFolderHasNone) {
  database.add(Job{"x"});
  std::string html = summaryOf(nullptr);
  EXPECT_NE(html.find("<h1>Summary of Logs</h1>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"criteria\"></div>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td></td>"), std::string::npos);  // no logo in the folder
  EXPECT_EQ(html.find('['), std::string::npos);
}

// A page too large to print in one piece is printed in parts of whole rows: the page says where
// its data rows stand and where each entry, and each billing ID's lines, begin.
TEST_F(SummaryTest, ThePageSaysWhereItsRowsMayBeCut) {
  database.add(Job{"a\n1"});  // a line feed inside a row is no place to cut
  Job otherMedia{"a\n1"};
  otherMedia.media = "A3";
  database.add(otherMedia);
  database.add(Job{"b"});
  struct Case {
    const char* templateText;
    bool cut;
  };
  for (const Case& c : {Case{"<p>[smartListName]</p><table>[summaryDataTableRows]</table>", true},
                        Case{"<table>[summaryDataTableRows]</table>[summaryDataTableRows]", false},
                        Case{"<p>no rows</p>", false}}) {
    SCOPED_TRACE(c.templateText);
    writeFile(folder.path() / "summaryReport.html", c.templateText);
    Summary summary = builder();
    ASSERT_TRUE(summary.setDB(database.file()));
    summary.setSQLWhere(FilterClause::allJobs());
    const SummaryMarkup page = summary.summaryFor(nullptr);
    EXPECT_EQ(page.html, summary.HTMLSummaryFor(nullptr));
    if (!c.cut) {
      EXPECT_TRUE(page.cuts.empty());
      continue;
    }
    const std::string rows = page.html.substr(page.rowsBegin, page.rowsEnd - page.rowsBegin);
    EXPECT_TRUE(page.html.substr(page.rowsEnd).starts_with("</table>"));
    SummaryFold fold;
    fold.add("a\n1", "A4", "plain", false, 1);
    fold.add("a\n1", "A3", "plain", false, 1);
    fold.add("b", "A4", "plain", false, 1);
    EXPECT_EQ(rows, dataTableRows(fold.entries()));
    // Two lines and the totals of "a\n1", a line and the totals of "b".
    ASSERT_EQ(page.cuts.size(), 5u);
    const std::vector<bool> billingIds = {true, false, false, true, false};
    for (std::size_t i = 0; i < page.cuts.size(); ++i) {
      EXPECT_EQ(page.cuts[i].billingId, billingIds[i]) << i;
      const std::size_t end = i + 1 < page.cuts.size() ? page.cuts[i + 1].at : page.rowsEnd;
      const std::string entry = page.html.substr(page.cuts[i].at, end - page.cuts[i].at);
      EXPECT_TRUE(entry.starts_with("\t<tr") || entry.starts_with("<tr")) << entry;
      if (billingIds[i]) {
        EXPECT_NE(entry.find(i == 0 ? ">a\n1<" : ">b<"), std::string::npos);
      }
    }
  }
}

TEST(SummaryFoldTest, GroupsWithTheSameLineAddUpInAnyOrder) {
  SummaryFold fold;
  fold.add("b", "A4", "plain", false, 5);
  fold.add("a", "A4", "plain", true, 1);
  fold.add("b", "A4", "plain", false, 2);  // colour NULL after colour 0
  fold.add("a", "A3", "", false, 4);
  fold.add("b", "A4", "plain", true, 3);
  EXPECT_EQ(fold.entries(), (std::vector<SummaryEntry>{
                                {false, "a", "A3", "", 4, 0},
                                {false, "", "A4", "plain", 0, 1},
                                {true, "", "", "", 4, 1},
                                {false, "b", "A4", "plain", 7, 3},
                                {true, "", "", "", 7, 3},
                            }));
  EXPECT_EQ(fold.totalMono(), 11);
  EXPECT_EQ(fold.totalColour(), 4);
}

TEST(SummaryTemplateTest, PlaceholdersAreFilledInOnePass) {
  EXPECT_EQ(fillTemplate("[a][b] [a] [c [b]]", {{"[a]", "[b]"}, {"[b]", "B"}}), "[b]B [b] [c B]");
  EXPECT_EQ(fillTemplate("no placeholders", {{"[a]", "x"}}), "no placeholders");
  EXPECT_EQ(fillTemplate("[", {{"[a]", "x"}}), "[");
}

TEST(SummaryTemplateTest, LogosAreReadAndFittedInto350By100) {
  struct Case {
    std::string bytes;
    PixelSize read;
    PixelSize shown;
  };
  const Case cases[] = {
      {png(700, 100), {700, 100}, {350, 50}},
      {gif(200, 400), {200, 400}, {50, 100}},
      {jpeg(1000, 1000), {1000, 1000}, {100, 100}},
      {bmp(300, -80), {300, 80}, {300, 80}},
      {png(351, 1), {351, 1}, {350, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imagePixelSize(c.bytes), c.read);
    EXPECT_EQ(fitLogo(c.read), c.shown);
  }
  const std::string unreadable[] = {"",
                                    "GIF89",
                                    png(1, 1).substr(0, 20),
                                    "\xFF\xD8\xFF\xC0",
                                    std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6),
                                    "text"};
  for (const std::string& bytes : unreadable) EXPECT_EQ(imagePixelSize(bytes), std::nullopt);
}

TEST(SummaryTemplateTest, TheFolderDecidesTemplateAndLogo) {
  TempFolder folder;
  const std::string builtIn = "built-in [summaryLogo]";
  // No folder: the console's template and no logo lookup.
  auto missing = loadSummaryTemplate(folder.path() / "absent", builtIn);
  EXPECT_EQ(missing.text, builtIn);
  EXPECT_EQ(missing.logo, std::nullopt);

  // A folder without a logo: looked for, none found.
  EXPECT_EQ(loadSummaryTemplate(folder.path(), builtIn).logo, "");

  // Extensions are compared whole and with case; a fragment is taken as it is.
  writeFile(folder.path() / "summaryLogo.PNG", png(10, 10));
  writeFile(folder.path() / "summaryLogo.tiff", "x");
  std::filesystem::create_directory(folder.path() / "sub");
  writeFile(folder.path() / "sub" / "summaryReport.html", "nested");
  writeFile(folder.path() / "summaryLogo.html", "<b>Logo</b>");
  EXPECT_EQ(loadSummaryTemplate(folder.path(), builtIn).logo, "<b>Logo</b>");
  EXPECT_EQ(loadSummaryTemplate(folder.path(), builtIn).text, builtIn);

  // A site template without the placeholder: no logo lookup.
  writeFile(folder.path() / "summaryReport.html", "site");
  auto site = loadSummaryTemplate(folder.path(), builtIn);
  EXPECT_EQ(site.text, "site");
  EXPECT_EQ(site.logo, std::nullopt);

  // An image that is no image shows at 0 x 0.
  std::filesystem::remove(folder.path() / "summaryLogo.html");
  writeFile(folder.path() / "summaryReport.html", "[summaryLogo]");
  writeFile(folder.path() / "summaryLogo.gif", "not a gif");
  EXPECT_EQ(loadSummaryTemplate(folder.path(), builtIn).logo,
            "<img src=\"file://" + (folder.path() / "summaryLogo.gif").string() +
                "\" style=\"width: 0px;height: 0px;\"/>");
}

TEST(CriteriaDescriptionTest, OneLinePerCriterionTheSqlUses) {
  FixedOffsetTimeZone zone(3600);
  FakeLog log;
  Instant now = utc(2024, 3, 5, 13, 30, 0);
  struct Case {
    Criterion criterion;
    std::string line;
  };
  Criterion since{"job_time_stamp", ">="};
  since.date = utc(2024, 1, 2, 3, 4, 5);
  const Case cases[] = {
      {{"job_time_stamp", "today"}, "Time date stamp  is on 'March  5, 2024'"},
      {{"job_time_stamp", "yesterday"}, "Time date stamp  is on 'March  4, 2024'"},
      {{"job_time_stamp", "thisWeek"},
       "Time date stamp  is between 'March  3, 2024' and 'March  9, 2024'"},
      {{"job_time_stamp", "lastWeek"},
       "Time date stamp  is between 'February 25, 2024' and 'March  2, 2024'"},
      {{"job_time_stamp", "thisMonth"}, "Time date stamp  is in 'March, 2024'"},
      {{"job_time_stamp", "lastMonth"}, "Time date stamp  is in 'February, 2024'"},
      {{"job_time_stamp", "thisYear"}, "Time date stamp  is in '2024'"},
      {{"job_time_stamp", "lastYear"}, "Time date stamp  is in '2023'"},
      {{"job_time_stamp", "past", "3", "days"}, "Time date stamp is in the past 3 days"},
      {since, "Time date stamp is on or after 04:04:05 2024-01-02 +0100"},
      {{"page_count", "<", "5<"}, "page_count &lt; 5&lt;"},
      {{"colour", "= 1"}, "colour is on"},
      {{"duplex", "= 0"}, "duplex is off"},
      {{"billing_id", "!contains", "a&b"}, "billing_id does not contain 'a&amp;b'"},
      {{"login_name", "=", "O'Brien"}, "login_name Is equal to 'O&#39;Brien'"},
      {{"media", "begins", "A"}, "media begins with 'A'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describeCriteria(SmartList{"x", "all", {c.criterion}}, now, zone, log),
              "Matches all of:<ul><li>" + c.line + "</li></ul>");

  // Criteria the SQL skips are not described; the rest are joined.
  SmartList mixed{
      "x",
      "any<",
      {Criterion{"colour", "= 1"}, Criterion{"nope", "="}, Criterion{"billing_id", std::nullopt},
       Criterion{"job_time_stamp", "past", "2", "eons"}, Criterion{"duplex", "= 0"}}};
  EXPECT_EQ(describeCriteria(mixed, now, zone, log),
            "Matches any&lt; of:<ul><li>colour is on</li><li>duplex is off</li></ul>");
  EXPECT_EQ(log.lines, std::vector<std::string>{"Invalud search criterion"});
}

}  // namespace
}  // namespace qp::manager
