/*
 * Joins small PDFs written by writePdf and reads the result back, comparing page drawings and the
 * title. Pages are numbered from 1 through all the parts in turn, and an empty list of ranges
 * means the whole document. joinPdfFiles answers with an empty string on success and otherwise
 * with the reason for the failure.
 */
#include "manager/app/logic/pdf_join.h"

#include <gtest/gtest.h>

#include <fstream>

#include "manager/app/tests/pdf_files.h"
#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

using testing::pageDrawing;
using testing::readPdf;
using testing::writePdf;

TEST(PdfJoinTest, PartsBecomeOneDocumentOfTheChosenPagesInOrder) {
  qp::testing::TempFolder folder;
  const std::vector<std::filesystem::path> parts = {folder / "1.pdf", folder / "2.pdf",
                                                    folder / "3.pdf"};
  writePdf(parts[0], "Summary of Logs", {"p1", "p2"});
  writePdf(parts[1], "other", {"p3", "p4", "p5"});
  writePdf(parts[2], "other", {"p6"});
  EXPECT_EQ(pdfPageCount(parts[1]), 3);

  struct Case {
    std::vector<PdfPageRange> ranges;
    std::vector<std::string> pages;
  };
  // The parts hold pages 1-2, 3-5 and 6. So 2-3 takes the last page of the first part and the
  // first of the second, and 6-9 shrinks to page 6.
  const Case cases[] = {
      {{}, {"p1", "p2", "p3", "p4", "p5", "p6"}},
      {{{2, 3}, {6, 9}}, {"p2", "p3", "p6"}},  // across parts; past the end is left out
      {{{5, 5}, {1, 1}}, {"p1", "p5"}},        // in the document's order
  };
  const auto joined = folder / "joined.pdf";
  // Each case writes to the same path, so a join must also replace the file left by the case
  // before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages.size());
    ASSERT_EQ(joinPdfFiles(parts, joined, c.ranges), "");
    const auto read = readPdf(joined);
    std::vector<std::string> expected;
    for (const std::string& page : c.pages) expected.push_back(pageDrawing(page));
    EXPECT_EQ(read.pages, expected);
    EXPECT_EQ(read.title, "Summary of Logs");  // the first part's
  }
  // A range wholly past page 6 is a failure with its own message, not an empty document.
  EXPECT_EQ(joinPdfFiles(parts, joined, {{7, 9}}), "none of the chosen pages is in the summary");
}

TEST(PdfJoinTest, APartThatIsNotAWholePdfIsReported) {
  qp::testing::TempFolder folder;
  writePdf(folder / "1.pdf", "Summary", {"p1"});
  // The header is right but the object never ends and no trailer follows. The temporary stream
  // closes at the end of the statement, so the bytes are on disk before the join reads them.
  std::ofstream(folder / "2.pdf") << "%PDF-1.4\n1 0 obj\n<< /Type /Catalog";
  const std::string failure =
      joinPdfFiles({folder / "1.pdf", folder / "2.pdf"}, folder / "joined.pdf", {});
  EXPECT_NE(failure.find("could not be joined"), std::string::npos) << failure;
  EXPECT_EQ(pdfPageCount(folder / "2.pdf"), std::nullopt);
  EXPECT_EQ(pdfPageCount(folder / "missing.pdf"), std::nullopt);
}

}  // namespace
}  // namespace qp::manager
