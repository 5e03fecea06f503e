/*
 * Draws a tree view whose selected rows share gradient blocks, and passes keyboard, double-click
 * and menu actions to a delegate that may be absent. The normal highlight is made transparent, so
 * paintEvent() can lay the blocks down first and let QTreeView draw the rows over them. Since a
 * block can span several rows and its colours depend on focus, changes of selection or focus
 * repaint the whole viewport.
 */
#include "manager/app/ui/gradient_outline_view.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <algorithm>

#include "common/qt/drag_table.h"
#include "manager/app/ui/image_and_text_cell.h"

GradientOutlineView::GradientOutlineView(QWidget* parent) : QTreeView(parent) {
  // The strong selection colour: a shade deeper than the tables' one.
  QPalette palette = this->palette();
  // Must be read before the loop makes the highlight transparent.
  selectionBase_ = palette.color(QPalette::Active, QPalette::Highlight).darker(120);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setBrush(group, QPalette::Highlight, Qt::transparent);
    palette.setBrush(group, QPalette::HighlightedText, QColor(Qt::white));
  }
  setPalette(palette);
  setHeaderHidden(true);
  setItemDelegate(new ImageAndTextCell(this));
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

void GradientOutlineView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      // The base class moves the selection first; calling the delegate earlier would let it act on
      // the old row.
      QTreeView::keyPressEvent(event);  // the delegate sees the new selection
      if (delegate_) delegate_->outlineViewAction();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // During editing Return belongs to the base class, as it does when there is no delegate.
      if (delegate_ && state() != QAbstractItemView::EditingState) {
        delegate_->outlineViewDoubleAction();
        return;
      }
      break;
    default:
      break;
  }
  QTreeView::keyPressEvent(event);
}

void GradientOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (delegate_ && indexAt(event->position().toPoint()).isValid()) {
    // The base class does not see the event, so its own double-click handling does not run as
    // well.
    delegate_->outlineViewDoubleAction();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

void GradientOutlineView::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid() || !delegate_) return;  // outside any row: no menu
  // popup() returns at once, so the menu must outlive this call; it is not deleted here.
  if (QMenu* menu = delegate_->menuForOutlineItem(index)) menu->popup(event->globalPos());
}

void GradientOutlineView::paintEvent(QPaintEvent* event) {
  const QItemSelectionModel* selection = selectionModel();
  if (selection && selection->hasSelection()) {
    // Rows next to each other on screen form one block.
    std::vector<std::pair<int, int>> spans;  // top, bottom (exclusive)
    for (const QModelIndex& index : selection->selectedRows()) {
      const QRect rect = visualRect(index);
      // Rows with no place on screen, such as those under a collapsed parent, give an invalid
      // rectangle. QRect::bottom() is the last pixel inside, hence the + 1: a row of height 20 at
      // 0 gives 0 to 20.
      if (rect.isValid()) spans.emplace_back(rect.top(), rect.bottom() + 1);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> blocks;
    for (const auto& span : spans) {
      // Sorted by top, a span joins the last block if it touches it: 0-20 and 20-40 become 0-40,
      // while 60-80 starts a new block.
      if (!blocks.empty() && span.first <= blocks.back().second)
        blocks.back().second = std::max(blocks.back().second, span.second);
      else
        blocks.push_back(span);
    }
    const bool focused = hasFocus() && window()->isActiveWindow();
    const auto colours = dragTable::selectionColours(selectionBase_, focused);
    // Lives only inside this branch, so it has finished with the viewport before the base class
    // paints there.
    QPainter painter(viewport());
    const int width = viewport()->width();
    for (const auto& [top, bottom] : blocks)
      dragTable::paintSelectionBlock(painter, QRect(0, top, width, bottom - top), colours);
  }
  // Runs last, so that icons and text lie above the blocks.
  QTreeView::paintEvent(event);
}

void GradientOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  QStyleOptionViewItem plain = option;
  // Cells draw no selection colour of their own over the gradient; selected text is white.
  if (selectionModel()->isSelected(index)) plain.palette.setColor(QPalette::Text, Qt::white);
  QTreeView::drawRow(painter, plain, index);
}

void GradientOutlineView::selectionChanged(const QItemSelection& selected,
                                           const QItemSelection& deselected) {
  QTreeView::selectionChanged(selected, deselected);
  // Selecting one row can join or split blocks, which changes rows that were not themselves
  // selected or deselected.
  viewport()->update();
}

void GradientOutlineView::focusInEvent(QFocusEvent* event) {
  QTreeView::focusInEvent(event);
  // The blocks have other colours with focus than without.
  viewport()->update();
}

void GradientOutlineView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  viewport()->update();
}
