// The source list's outline view: selected rows drawn as gradient blocks in the strong selection
// colour, the arrow keys reporting the new selection, Return and Enter running the double action,
// and a context menu that the delegate supplies per entry.
#pragma once

#include <QTreeView>

class QMenu;

class GradientOutlineViewDelegate {
 public:
  virtual ~GradientOutlineViewDelegate() = default;
  virtual void outlineViewAction() = 0;
  // What a double click, Return or Enter runs.
  virtual void outlineViewDoubleAction() = 0;
  // The context menu of the entry at `index`; nullptr for none.
  virtual QMenu* menuForOutlineItem(const QModelIndex& index) = 0;
};

class GradientOutlineView : public QTreeView {
  Q_OBJECT

 public:
  explicit GradientOutlineView(QWidget* parent = nullptr);
  void setOutlineDelegate(GradientOutlineViewDelegate* delegate) { delegate_ = delegate; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  GradientOutlineViewDelegate* delegate_ = nullptr;
  QColor selectionBase_;
};
