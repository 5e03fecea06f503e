/*
 * Applies the sizes computed by the split layout functions to the source list's splitter and to
 * the stacked list panes. A source list width from a caller, the divider or the grip is kept in
 * wanted_, and layOut works it out anew at each resize. Dragging the divider or the grip sets
 * userMoved_, and letting go leads to finishUserResize, which reports the width reached. The list
 * splitter keeps no wanted heights and starts from the sizes it had before each resize.
 */
#include "manager/app/ui/split_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <memory>

#include "manager/app/logic/split_layout.h"

namespace {

// A plain line; letting go of it ends the user's resize.
class LineHandle : public QSplitterHandle {
 public:
  using QSplitterHandle::QSplitterHandle;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor(0xd3, 0xd3, 0xd3));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Without opaque resizing the base class moves the divider only on release, so it must run
    // before finishUserResize reads the width. The cast below holds because only QPSourceSplitView
    // creates this handle.
    QSplitterHandle::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
      static_cast<QPSourceSplitView*>(splitter())->finishUserResize();
  }
};

// The bar stretched over the whole divider, the dimple centred on it.
class ImageHandle : public QSplitterHandle {
 public:
  ImageHandle(Qt::Orientation orientation, QSplitter* parent)
      : QSplitterHandle(orientation, parent),
        bar_(":/images/list_split_bar.svg"),
        grip_(":/images/list_split_dimple.svg") {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(rect(), bar_);
    // On a divider 400 wide, a dimple 20 wide is drawn from x = 200 - 10 = 190.
    painter.drawPixmap(width() / 2 - grip_.width() / 2, height() / 2 - grip_.height() / 2, grip_);
  }

 private:
  QPixmap bar_;
  QPixmap grip_;
};

}  // namespace

QPSourceSplitView::QPSourceSplitView(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
  setHandleWidth(kDividerThickness);
  setChildrenCollapsible(false);
  // QSplitter emits this for moves of the handle and not for setSizes, so the narrower width
  // layOut may set in a small window does not replace the wanted one.
  connect(this, &QSplitter::splitterMoved, this, [this] {
    wanted_ = leftWidth();
    userMoved_ = true;
    if (changeDelegate_) changeDelegate_();
  });
}

QSplitterHandle* QPSourceSplitView::createHandle() {
  return new LineHandle(orientation(), this);
}

void QPSourceSplitView::setLeftWidth(int width) {
  wanted_ = width;
  layOut();
}

int QPSourceSplitView::leftWidth() const {
  // Gives 0 while the splitter has no panes.
  return sizes().value(0);
}

void QPSourceSplitView::dragLeftWidth(int width) {
  // Marks the drag as the user's; without it finishUserResize would return early and the width
  // would go unreported.
  userMoved_ = true;
  setLeftWidth(width);
}

void QPSourceSplitView::finishUserResize() {
  // A click on the divider that moved nothing ends here, without a report.
  if (!userMoved_) return;
  userMoved_ = false;
  // The real width: a grip dragged past the content's minimum got less than it asked for.
  wanted_ = leftWidth();
  if (widthChosen_) widthChosen_(*wanted_);
}

void QPSourceSplitView::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  layOut();
}

// The wanted width, not the current one, so that neither the sizes the view has before it is
// shown nor a window made small for a while change what the user chose.
void QPSourceSplitView::layOut() {
  // Until both panes are in and a width is set, the splitter's own sizes stand. A width set
  // earlier waits in wanted_ for the next resize.
  if (count() < 2 || !wanted_) return;
  const auto layout = qp::manager::sourceSplitLayout(width(), *wanted_, kDividerThickness);
  setSizes({layout.left, layout.right});
  if (changeDelegate_) changeDelegate_();
}

namespace {

// The resize grip at the source list's bottom right corner: it stays above the list's own
// widgets and hands its drags to the container.
class Grip : public QWidget {
 public:
  explicit Grip(QPSourceView& view) : QWidget(&view), view_(view) {
    setCursor(Qt::SizeHorCursor);
    setToolTip("Drag to resize the source list");
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QColor(0x8a, 0x8a, 0x8a));
    for (int i = 0; i < 3; ++i) {
      const int x = 5 + i * 3;
      painter.drawLine(x, 7, x, height() - 7);
    }
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    // Global coordinates, because the grip moves with the edge it drags and its local ones would
    // shift under the pointer.
    view_.beginGripDrag(static_cast<int>(event->globalPosition().x()));
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragging_) view_.gripDragged(static_cast<int>(event->globalPosition().x()));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Releasing another button does not end the drag.
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragging_ = false;
    view_.endGripDrag();
  }

 private:
  QPSourceView& view_;
  bool dragging_ = false;
};

}  // namespace

QPSourceView::QPSourceView(QPSourceSplitView& split, QWidget* parent)
    : QWidget(parent), split_(split) {
  grip_ = new Grip(*this);
  setMinimumWidth(qp::manager::kSourceListMinimum);
}

QRect QPSourceView::gripRect() const {
  // In a view of 200 by 400 the grip starts at 183, 377.
  return {width() - kGripWidth, height() - kGripHeight, kGripWidth, kGripHeight};
}

void QPSourceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  grip_->setGeometry(gripRect());
  grip_->raise();
}

void QPSourceView::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // A child added later is stacked on top and would cover the grip. grip_ is still null when the
  // constructor adds the grip itself.
  if (event->added() && grip_) grip_->raise();
}

void QPSourceView::beginGripDrag(int x) {
  // Each move is worked out from this starting point and not from the move before, so the widths
  // do not drift during a drag.
  startX_ = x;
  startWidth_ = split_.leftWidth();
}

void QPSourceView::gripDragged(int x) {
  split_.dragLeftWidth(qp::manager::gripDraggedWidth(startWidth_, startX_, x));
}

void QPSourceView::endGripDrag() {
  split_.finishUserResize();
  if (changeDelegate_) changeDelegate_();
}

QPListSplitView::QPListSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
  setHandleWidth(kDividerThickness);
}

void QPListSplitView::setPanes(QWidget* top, QWidget* bottom) {
  top->setMinimumHeight(static_cast<int>(qp::manager::kListTopMinimum));
  bottom->setMinimumHeight(static_cast<int>(qp::manager::kListBottomMinimum));
  addWidget(top);
  addWidget(bottom);
  // Set by index, so both panes must have been added first.
  setCollapsible(0, false);
  setCollapsible(1, true);
}

QSplitterHandle* QPListSplitView::createHandle() {
  return new ImageHandle(orientation(), this);
}

void QPListSplitView::resizeEvent(QResizeEvent* event) {
  // Read before the base class shares out the new height, which would overwrite the sizes the
  // layout is to start from.
  const QList<int> current = sizes();
  QSplitter::resizeEvent(event);
  if (count() < 2) return;
  const auto n = static_cast<std::size_t>(count());
  std::vector<float> heights;
  // A plain array, since vector<bool> packs its values and has no bool pointer to pass on.
  auto collapsed = std::make_unique<bool[]>(n);
  for (int i = 0; i < count(); ++i) {
    heights.push_back(static_cast<float>(current.value(i)));
    // Heights of 300 and 0 give false and true: a lower pane at 0 is one the user closed, and the
    // layout is told so.
    collapsed[static_cast<std::size_t>(i)] = i > 0 && current.value(i) == 0;
  }
  const auto layout = qp::manager::listSplitLayout(static_cast<float>(height()), heights,
                                                   {collapsed.get(), n}, kDividerThickness);
  QList<int> sizes;
  // The cast drops fractions, so 133.7 becomes 133; setSizes spreads the pixels left over among
  // the panes.
  for (float h : layout) sizes << static_cast<int>(h);
  setSizes(sizes);
}
