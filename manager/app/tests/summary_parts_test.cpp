// A summary page too large for the web renderer to print in one piece, written in parts: with
// renderers that the test scripts, and with the web engine on a summary of some hundred billing
// IDs under lowered bounds.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "manager/app/logic/pdf_join.h"
#include "manager/app/logic/summary_slices.h"
#include "manager/app/tests/pdf_files.h"
#include "manager/app/ui/summary_window.h"
#include "manager/core/tests/fake_log.h"
#include "manager/core/tests/file_contents.h"
#include "manager/core/tests/job_database.h"
#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

// What the parts' renderers were asked, and how they answer.
struct PartScript {
  std::vector<std::string> loaded;           // each part's text
  std::vector<std::pair<bool, bool>> shown;  // first, last
  int renderers = 0;
  int dieInPart = 0;  // from 1; 0: none dies
};

class ScriptedPartRenderer final : public SummaryRenderer {
 public:
  explicit ScriptedPartRenderer(PartScript& script) : script_(script) { ++script.renderers; }
  QWidget* widget() override { return nullptr; }
  void load(const QUrl& file) override {
    script_.loaded.push_back(testing::contentsOf(file.toLocalFile().toStdString()));
    later([this] { emit loadFinished(true); });
  }
  void setEditable(bool) override {}
  void showPartOnly(bool first, bool last) override {
    script_.shown.emplace_back(first, last);
    later([this] { emit partShown(true); });
  }
  void printToPdf(const QString& file, const QPageLayout&, const QPageRanges&) override {
    const int part = static_cast<int>(script_.loaded.size());
    if (part == script_.dieInPart)
      return later([this] { emit terminated("the web renderer was killed"); });
    testing::writePdf(file.toStdString(), "Summary of Logs",
                      {"part" + std::to_string(part) + "a", "part" + std::to_string(part) + "b"});
    later([this] { emit pdfFinished(true); });
  }

 private:
  // As the web engine does: reports come from the event loop, never from within the request.
  void later(std::function<void()> report) { QTimer::singleShot(0, this, std::move(report)); }
  PartScript& script_;
};

class FakeViewRenderer final : public SummaryRenderer {
 public:
  QWidget* widget() override { return new QWidget; }
  void load(const QUrl&) override {}
  void setEditable(bool) override {}
  void showPartOnly(bool, bool) override {}
  void printToPdf(const QString&, const QPageLayout&, const QPageRanges&) override { ++prints; }
  int prints = 0;
};

// "<top>" + three billing IDs' rows "<a>", "<b>", "<c>" + "<end>".
SummaryMarkup threeBillingIds() {
  SummaryMarkup page{"<top>", 5, 0, {}};
  for (const char* rows : {"<a>", "<b>", "<c>"}) {
    page.cuts.push_back({page.html.size(), true});
    page.html += rows;
  }
  page.rowsEnd = page.html.size();
  page.html += "<end>";
  return page;
}

TEST(SummaryPartsTest, PartsArePrintedOneAtATimeInFreshRenderersAndJoinedIntoOneFile) {
  qp::testing::TempFolder folder;
  PartScript script;
  auto owned = std::make_unique<FakeViewRenderer>();
  FakeViewRenderer& view = *owned;
  SummaryWindow window(nullptr, std::move(owned),
                       [&] { return std::make_unique<ScriptedPartRenderer>(script); });
  const std::size_t frame = 10 + kSliceBegins.size() + kSliceEnds.size();
  window.setPrintBounds(8, static_cast<qint64>(frame + 3));  // a billing ID in each part
  window.showPage("Summary of Logs", threeBillingIds());
  ASSERT_TRUE(window.printsInParts());
  EXPECT_EQ(window.refusal(), QString());

  const QString file = QString::fromStdString((folder / "summary.pdf").string());
  std::optional<QString> report;
  auto write = [&](const QPageRanges& ranges) {
    report.reset();
    window.writePdf(file, SummaryWindow::pageLayout(), ranges,
                    [&](const QString& failure) { report = failure; });
    return QTest::qWaitFor([&] { return report.has_value(); }, 10000);
  };

  // Without waiting for the view to load, and without its renderer.
  QSignalSpy progress(&window, &SummaryWindow::pdfProgress);
  ASSERT_TRUE(write({}));
  EXPECT_EQ(*report, QString());
  EXPECT_EQ(view.prints, 0);
  const std::string begins(kSliceBegins), ends(kSliceEnds);
  EXPECT_EQ(script.loaded, (std::vector<std::string>{"<top>" + begins + "<a>" + ends + "<end>",
                                                     "<top>" + begins + "<b>" + ends + "<end>",
                                                     "<top>" + begins + "<c>" + ends + "<end>"}));
  EXPECT_EQ(script.shown,
            (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}, {false, true}}));
  EXPECT_EQ(script.renderers, 3);
  ASSERT_EQ(progress.count(), 3);
  EXPECT_EQ(progress.last(), (QList<QVariant>{3, 3}));
  const auto joined = testing::readPdf(file.toStdString());
  EXPECT_EQ(joined.pages, (std::vector<std::string>{
                              testing::pageDrawing("part1a"), testing::pageDrawing("part1b"),
                              testing::pageDrawing("part2a"), testing::pageDrawing("part2b"),
                              testing::pageDrawing("part3a"), testing::pageDrawing("part3b")}));

  // The chosen pages: parts past the last of them are not printed.
  script = PartScript{};
  QPageRanges ranges;
  ranges.addRange(2, 3);
  ASSERT_TRUE(write(ranges));
  EXPECT_EQ(*report, QString());
  EXPECT_EQ(script.loaded.size(), 2u);
  EXPECT_EQ(
      testing::readPdf(file.toStdString()).pages,
      (std::vector<std::string>{testing::pageDrawing("part1b"), testing::pageDrawing("part2a")}));

  // A renderer that dies is reported, and nothing is left of the file.
  std::filesystem::remove(file.toStdString());
  script = PartScript{};
  script.dieInPart = 2;
  ASSERT_TRUE(write({}));
  EXPECT_EQ(*report, "the web renderer was killed");
  EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
  EXPECT_EQ(script.loaded.size(), 2u);

  // Cancelled after the first part: it stops at once, and nothing is left.
  script = PartScript{};
  report.reset();
  window.writePdf(file, SummaryWindow::pageLayout(), {},
                  [&](const QString& failure) { report = failure; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return script.loaded.size() == 2; }, 10000));
  window.cancelPdf();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->contains("cancelled")) << report->toStdString();
  QTest::qWait(50);
  EXPECT_EQ(script.loaded.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(file.toStdString()));
  EXPECT_FALSE(window.writingPdf());
}

TEST(SummaryPartsTest, APageThatCannotBeCutIsRefusedAtOnceWithTheReason) {
  SummaryWindow window(nullptr, std::make_unique<FakeViewRenderer>());
  window.setPrintBounds(8, 1024);
  window.showPage("Summary of Logs", std::string(12, ' '));  // no rows to cut at
  const QString refusal = window.refusal();
  EXPECT_TRUE(
      refusal.startsWith("at 0.0 MB its page is larger than the web renderer can print in "
                         "one piece"))
      << refusal.toStdString();
  EXPECT_TRUE(refusal.endsWith(".")) << refusal.toStdString();
  std::optional<QString> report;
  window.writePdf("/nonexistent/summary.pdf", SummaryWindow::pageLayout(), {},
                  [&](const QString& failure) { report = failure; });
  EXPECT_EQ(report, refusal);  // at once, with the view still loading
  EXPECT_EQ(window.pageState(), SummaryWindow::PageState::Loading);
}

// The text of a PDF file as poppler's pdftotext reads it, in the layout of its pages.
QString pdfText(const std::filesystem::path& file) {
  QProcess reader;
  reader.start("pdftotext", {"-layout", QString::fromStdString(file.string()), "-"});
  if (!reader.waitForFinished(30000) || reader.exitCode() != 0) return QString();
  return QString::fromUtf8(reader.readAllStandardOutput());
}

TEST(SummaryPartsTest, ASummaryOfAHundredBillingIdsSavesAsOnePdfHoldingEveryTotal) {
  if (QStandardPaths::findExecutable("pdftotext").isEmpty())
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  constexpr int kBillingIds = 120;
  testing::JobDatabase database;
  database.connection().exec("BEGIN;");
  for (int id = 0; id < kBillingIds; ++id) {
    testing::Job job{"client-" + std::to_string(1000 + id)};
    job.pages = 1000 + id;  // each billing ID's total is its own
    database.add(job);
  }
  // A billing ID without a place to break it: it wraps, rather than widening the table until
  // every other column is past the page's edge.
  testing::Job longId{std::string(200, 'x')};
  longId.pages = 999;
  database.add(longId);
  database.connection().exec("COMMIT;");
  testing::FixedClock clock{1709645400};
  FixedOffsetTimeZone zone{3600};
  testing::FakeLog log;
  qp::testing::TempFolder folder;
  Summary summary(SummarySettings{clock, zone, log, folder / "central", "Ann", "host"});
  ASSERT_TRUE(summary.setDB(database.file()));
  summary.setSQLWhere(FilterClause::allJobs());
  SummaryMarkup page = summary.summaryFor(nullptr);

  SummaryWindow window;
  // Three parts of about 64 KB.
  window.setPrintBounds(32 * 1024, 72 * 1024);
  window.showPage("Summary of Logs", std::move(page));
  ASSERT_TRUE(window.printsInParts());
  const auto file = folder / "summary.pdf";
  std::optional<QString> report;
  QSignalSpy progress(&window, &SummaryWindow::pdfProgress);
  window.writePdf(QString::fromStdString(file.string()), SummaryWindow::pageLayout(), {},
                  [&](const QString& failure) { report = failure; });
  const int parts = window.pdfParts();
  EXPECT_GE(parts, 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return report.has_value(); }, 120000));
  ASSERT_EQ(*report, QString());
  EXPECT_EQ(progress.count(), parts);

  const QString text = pdfText(file);
  // Every billing ID with its total, once; the page's top and the table's header once, in the
  // first part only; the general table's totals once.
  for (int id = -1; id < kBillingIds; ++id) {
    const QString total = QString("Total: +%1 +0 +%1").arg(1000 + id);
    if (id >= 0) {
      EXPECT_EQ(text.count(QString("client-%1").arg(1000 + id)), 1) << id;
    }
    EXPECT_EQ(text.count(QRegularExpression(total)), 1) << total.toStdString();
  }
  EXPECT_EQ(text.count("Summary of Logs"), 1);
  EXPECT_EQ(text.count("Billing ID"), 1);
  EXPECT_EQ(text.count("Documents:"), 1);
  EXPECT_LT(text.indexOf("Documents:"), text.indexOf("client-1000"));
  EXPECT_GT(*pdfPageCount(file), parts);
}

}  // namespace
}  // namespace qp::manager
