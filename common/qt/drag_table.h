// The table view of the console's billing-ID and job-log tables and of the agent's dialog:
// selected rows are drawn as gradient blocks, and the delete keys go to a delegate.
//
// The console's tables pass every other key on to the table's own handling. The agent's variant
// drops every key that it does not hand to the delegate, so that typing in its dialog never moves
// the details table.
#pragma once

#include <QColor>
#include <QTableView>

class QPainter;
#include <utility>
#include <vector>

class dragTable;

// Receives the delete keys of a dragTable; `row` is the selected row, -1 when none is.
class DragTableDelegate {
 public:
  virtual ~DragTableDelegate() = default;
  virtual void deleteKeyPressed(dragTable* table, int row) = 0;
};

class dragTable : public QTableView {
  Q_OBJECT

 public:
  enum class OtherKeys { PassOn, Drop };

  explicit dragTable(QWidget* parent = nullptr, OtherKeys otherKeys = OtherKeys::PassOn);

  // Not owned; nullptr means no delegate, and the delete keys are treated like other keys.
  void setDeleteDelegate(DragTableDelegate* delegate) { deleteDelegate_ = delegate; }

  // The selected row as the delegate sees it: the current row when it is selected, else the last
  // selected row, else -1.
  int selectedRow() const;

  // The colours of a selection block: the 1-pixel top strip in `base`, then a gradient from `top`
  // to `bottom`. An unfocused table draws the grey equivalents.
  struct SelectionColours {
    QColor base, top, bottom;
  };
  static SelectionColours selectionColours(const QColor& base, bool focused);

  // Paints one block over `rows`: the top strip, then the gradient below it.
  static void paintSelectionBlock(QPainter& painter, const QRect& rows,
                                  const SelectionColours& colours);

  // Sorted, distinct rows cut into runs of consecutive rows: {2,3,4,7} gives {2,4} and {7,7}.
  static std::vector<std::pair<int, int>> selectedRuns(std::vector<int> rows);

 protected:
  // Rows dragged out of the table are copied, never moved.
  void startDrag(Qt::DropActions) override { QTableView::startDrag(Qt::CopyAction); }
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void paintSelection();

  DragTableDelegate* deleteDelegate_ = nullptr;
  QColor selectionBase_;  // the style's selection colour, before cells were told to draw none
  OtherKeys otherKeys_;
};
