/*
 * Draws a row as icon plus elided name. Painting and the inline editor take their rectangles from
 * the same two frame functions, so the editor opens exactly over the text. Whether a row has an
 * icon is read from its DecorationRole on each call; nothing is cached.
 */
#include "manager/app/ui/image_and_text_cell.h"

#include <QPainter>

QRect ImageAndTextCell::imageFrameForCellFrame(const QRect& cell, bool hasImage) {
  if (!hasImage) return {};
  // The added 1 rounds an odd remainder up: a 21 pixel high cell leaves 5, so the icon starts (5 +
  // 1) / 2 = 3 pixels down.
  const int y = cell.y() + (cell.height() - kIconSize + 1) / 2;
  return {cell.x() + kInset, y, kIconSize, kIconSize};
}

QRect ImageAndTextCell::textFrameForCellFrame(const QRect& cell, bool hasImage) {
  // With an icon the text starts at 16 + 3 = 19, the first pixel after the icon.
  const int strip = hasImage ? kIconSize + kInset : kInset;
  return cell.adjusted(strip, 0, 0, 0);
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
  const bool hasImage = !icon.isNull();
  if (hasImage) icon.paint(painter, imageFrameForCellFrame(option.rect, true));
  const QRect text = textFrameForCellFrame(option.rect, hasImage);
  painter->save();
  painter->setPen(option.palette.color(QPalette::Text));
  painter->setFont(option.font);
  painter->drawText(
      text, Qt::AlignVCenter | Qt::AlignLeft,
      option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, text.width()));
  painter->restore();
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  const bool hasImage = !index.data(Qt::DecorationRole).value<QIcon>().isNull();
  const int text = option.fontMetrics.horizontalAdvance(index.data().toString());
  // A name 50 pixels wide asks for 50 + 6 = 56, or 56 + 19 = 75 with an icon.
  return {text + 2 * kInset + (hasImage ? kIconSize + kInset : 0),
          std::max(20, option.fontMetrics.height() + 4)};
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
  const bool hasImage = !index.data(Qt::DecorationRole).value<QIcon>().isNull();
  editor->setGeometry(textFrameForCellFrame(option.rect, hasImage));
}
