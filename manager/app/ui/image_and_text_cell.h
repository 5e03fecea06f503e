// The source list's cell: the node's icon 3 pixels from the left edge, centred vertically, and
// the name after it; the editor leaves the icon strip free.
#pragma once

#include <QStyledItemDelegate>

class ImageAndTextCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static constexpr int kIconSize = 16;
  static constexpr int kInset = 3;
  // Where the icon goes in a cell; an empty rectangle without an icon.
  static QRect imageFrameForCellFrame(const QRect& cell, bool hasImage);
  // The part of the cell left for the text.
  static QRect textFrameForCellFrame(const QRect& cell, bool hasImage);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const override;
};
