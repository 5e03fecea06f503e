/*
 * Draws a table's selection as full-width gradient blocks beneath the cells. The constructor saves
 * the highlight colour and makes the cells' own highlight transparent; a paint event then cuts the
 * selected rows into runs, derives the block colours from the saved one and fills the blocks
 * before the cells are drawn. Changes of selection, focus or window activation repaint the whole
 * viewport, since the blocks depend on them. Key presses take a separate path, to the delegate, to
 * the base class or nowhere.
 */
#include "common/qt/drag_table.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace {

// The grey of the same lightness, as a device would show it.
QColor toGrey(const QColor& colour) {
  const float grey = 0.299f * colour.redF() + 0.587f * colour.greenF() + 0.114f * colour.blueF();
  return QColor::fromRgbF(grey, grey, grey, colour.alphaF());
}

}  // namespace

dragTable::dragTable(QWidget* parent, OtherKeys otherKeys)
    : QTableView(parent), otherKeys_(otherKeys) {
  // Cells draw no selection colour of their own over the gradient.
  QPalette palette = this->palette();
  // Read before the loop makes Highlight transparent, or the blocks would be derived from a
  // transparent colour.
  selectionBase_ = palette.color(QPalette::Active, QPalette::Highlight);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setBrush(group, QPalette::Highlight, Qt::transparent);
    palette.setBrush(group, QPalette::HighlightedText, palette.brush(group, QPalette::Text));
  }
  setPalette(palette);
  setSelectionBehavior(QAbstractItemView::SelectRows);
}

int dragTable::selectedRow() const {
  const QItemSelectionModel* selection = selectionModel();
  if (!selection) return -1;
  const QModelIndex current = currentIndex();
  if (current.isValid() && selection->isRowSelected(current.row(), current.parent()))
    return current.row();
  // The current row can be unselected while others are selected. selectedRows promises no order,
  // so the largest row number is searched for.
  const QModelIndexList rows = selection->selectedRows();
  if (rows.isEmpty()) return -1;
  return std::max_element(
             rows.begin(), rows.end(),
             [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); })
      ->row();
}

void dragTable::keyPressEvent(QKeyEvent* event) {
  const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
  if (deleteKey && deleteDelegate_) {
    deleteDelegate_->deleteKeyPressed(this, selectedRow());
    event->accept();
    return;
  }
  if (otherKeys_ == OtherKeys::Drop) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

dragTable::SelectionColours dragTable::selectionColours(const QColor& base, bool focused) {
  const QColor hsv = base.toHsv();
  const float h = std::max(hsv.hsvHueF(), 0.0f);  // achromatic colours report -1
  const float s = hsv.hsvSaturationF();
  const float v = hsv.valueF();
  const float a = hsv.alphaF();
  // A base of saturation 0.5 and value 0.5 gives a top of 0.38 and 0.8 and a bottom of 0.62 and
  // 0.455. At a saturation of 0.04 or less the bottom gets 0, so a nearly grey base gains no tint.
  SelectionColours colours{
      base.toRgb(),
      QColor::fromHsvF(h, std::max(s - 0.12f, 0.0f), std::min(v + 0.3f, 1.0f), a).toRgb(),
      QColor::fromHsvF(h, s > 0.04f ? std::min(s + 0.12f, 1.0f) : 0.0f, std::max(v - 0.045f, 0.0f),
                       a)
          .toRgb()};
  if (!focused) {
    colours.base = toGrey(colours.base);
    colours.top = toGrey(colours.top);
    colours.bottom = toGrey(colours.bottom);
  }
  return colours;
}

std::vector<std::pair<int, int>> dragTable::selectedRuns(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<std::pair<int, int>> runs;
  for (int row : rows) {
    // A row extends the last run only when it directly follows it: after {2,4}, row 7 starts
    // {7,7}. This relies on the sorting and the removal of duplicates above.
    if (!runs.empty() && runs.back().second + 1 == row)
      runs.back().second = row;
    else
      runs.emplace_back(row, row);
  }
  return runs;
}

void dragTable::paintSelection() {
  const QItemSelectionModel* selection = selectionModel();
  if (!selection || !selection->hasSelection()) return;
  std::vector<int> rows;
  // There is one index per selected cell, so a row repeats for each selected column; selectedRuns
  // drops the repeats.
  for (const QModelIndex& index : selection->selectedIndexes()) rows.push_back(index.row());

  const bool focused = hasFocus() && window()->isActiveWindow();
  const SelectionColours colours = selectionColours(selectionBase_, focused);

  QPainter painter(viewport());
  const int width = viewport()->width();
  for (const auto& [first, last] : selectedRuns(std::move(rows))) {
    const int top = rowViewportPosition(first);
    const int bottom = rowViewportPosition(last) + rowHeight(last);
    if (bottom < 0 || top > viewport()->height()) continue;
    paintSelectionBlock(painter, QRect(0, top, width, bottom - top), colours);
  }
}

void dragTable::paintSelectionBlock(QPainter& painter, const QRect& rows,
                                    const SelectionColours& colours) {
  painter.fillRect(QRect(rows.left(), rows.top(), rows.width(), 1), colours.base);
  // Only the top edge moves: for a block 20 pixels high at y 40, the strip is y 40 and the
  // gradient covers 41 to 59.
  const QRect body = rows.adjusted(0, 1, 0, 0);
  QLinearGradient gradient(body.topLeft(), body.bottomLeft());
  gradient.setColorAt(0, colours.top);
  gradient.setColorAt(1, colours.bottom);
  painter.fillRect(body, gradient);
}

void dragTable::paintEvent(QPaintEvent* event) {
  // Comes first so that the cells are drawn over the blocks. Its painter is gone when it returns,
  // which matters because the base class opens its own on the same viewport.
  paintSelection();
  QTableView::paintEvent(event);
}

void dragTable::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  viewport()->update();  // blocks span rows: redraw them whole
}

void dragTable::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  viewport()->update();
}

void dragTable::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

void dragTable::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // The block colours also depend on whether the window is active, which can change without a
  // selection change.
  if (event->type() == QEvent::ActivationChange) viewport()->update();
}
