#include "manager/app/logic/table_pages.h"

#include <gtest/gtest.h>

namespace qp::manager {
namespace {

TEST(TablePagesTest, RowsFallIntoPagesThatEachStartWithTheHeader) {
  // Columns 300 units wide in all on a page 1200 wide: everything prints four times as large.
  const double columns[] = {100, 200};
  struct Case {
    int rows;
    double pageHeight;
    double scale;
    int rowsPerPage;
    int pages;
  };
  const Case cases[] = {
      // (2400 / 4 - header 24) / row 22 = 26.2: 26 rows a page.
      {3000, 2400, 4, 26, 116},
      {26, 2400, 4, 26, 1},
      {27, 2400, 4, 26, 2},
      {0, 2400, 4, 26, 1},  // the header alone
      // A page lower than the header and one row still takes a row.
      {3, 80, 4, 1, 3},
  };
  for (const Case& c : cases) {
    const TablePages pages = layoutTablePages(c.rows, columns, 24, 22, 1200, c.pageHeight);
    EXPECT_DOUBLE_EQ(pages.scale, c.scale) << c.rows;
    EXPECT_EQ(pages.rowsPerPage, c.rowsPerPage) << c.rows;
    EXPECT_EQ(pages.pageCount, c.pages) << c.rows;
  }
}

TEST(TablePagesTest, EveryRowIsOnExactlyOnePage) {
  const double columns[] = {640};
  const TablePages pages = layoutTablePages(3000, columns, 24, 22, 640, 1000);
  int next = 0;
  for (int page = 0; page < pages.pageCount; ++page) {
    EXPECT_EQ(pages.firstRow(page), next);
    next = pages.endRow(page, 3000);
  }
  EXPECT_EQ(next, 3000);
}

TEST(TablePagesTest, OnlyThePagesOfTheChosenRangeArePrinted) {
  struct Case {
    int from, to;
    PageSpan pages;
  };
  const Case cases[] = {
      {0, 0, {0, 6}},  // all pages
      {1, 1, {0, 1}},  // the first
      {2, 3, {1, 3}},  // two in the middle
      {6, 6, {5, 6}},  // the last
      {5, 9, {4, 6}},  // cut at the last page
      {7, 9, {}},      // nothing past the table
      {4, 2, {}},      // a reversed range
  };
  for (const Case& c : cases)
    EXPECT_EQ(pagesToPrint(6, c.from, c.to), c.pages) << c.from << "-" << c.to;
}

}  // namespace
}  // namespace qp::manager
