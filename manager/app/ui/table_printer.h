// Prints a table as its view lays it out: the rows of its model, page after page, with the
// header row at the top of each page; the shown columns in their order and widths, scaled to
// the page's width. Only the pages of the printer's range are printed, a few at each turn of
// the event loop, so that the window stays responsive and the run can be cancelled.
#pragma once

#include <QObject>
#include <QPainter>
#include <QTimer>
#include <vector>

#include "manager/app/logic/table_pages.h"

class QPrinter;
class QTableView;

namespace qp::manager {

class TablePrinter : public QObject {
  Q_OBJECT

 public:
  // Lays the table out on the printer's page; both must outlive the printer object.
  TablePrinter(const QTableView& view, QPrinter& printer, QObject* parent = nullptr);

  const TablePages& pages() const { return pages_; }
  // The pages of the printer's range.
  const PageSpan& span() const { return span_; }

  // Starts printing; false (and nothing printed) when the range holds no page or the printer
  // cannot be painted on.
  bool start();
  // Stops at the next page; `finished` reports false.
  void cancel();

 signals:
  void progress(int printed, int total);
  // Every page of the range printed (true), or the run cancelled or failed (false).
  void finished(bool completed);

 private:
  struct Column {
    int logical;
    double width;
  };
  void printSome();
  void paintPage(int page);
  void end(bool completed);

  const QTableView& view_;
  QPrinter& printer_;
  std::vector<Column> columns_;
  TablePages pages_;
  PageSpan span_;
  int rowCount_ = 0;
  double rowHeight_ = 0;
  double headerHeight_ = 0;
  double tableWidth_ = 0;
  QFont font_;
  QFont bold_;
  QPainter painter_;
  QTimer turn_;
  int next_ = 0;
};

}  // namespace qp::manager
