// The main window's split views: the source list beside the content, the source-list container
// with its resize grip, and the list split view that stacks panes with a drawn divider.
#pragma once

#include <QPixmap>
#include <QSplitter>
#include <QWidget>
#include <functional>
#include <optional>

// Told when the source list's width changed, so that the toolbar refits its spacer.
using ChangeDelegate = std::function<void()>;

class QPSourceSplitView : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kDividerThickness = 1;
  explicit QPSourceSplitView(QWidget* parent = nullptr);
  void setChangeDelegate(ChangeDelegate delegate) { changeDelegate_ = std::move(delegate); }
  // Told with the source list's width once the user has dragged the divider or the grip to it.
  void setWidthChosen(std::function<void(int)> chosen) { widthChosen_ = std::move(chosen); }
  // The width the source list keeps while the window is resized, as far as the minimums allow;
  // it takes it as soon as the view has its real size, so it may be set before that.
  void setLeftWidth(int width);
  int leftWidth() const;
  // The grip's drag: the user's width while dragging, then the end of the drag.
  void dragLeftWidth(int width);
  void finishUserResize();

 protected:
  QSplitterHandle* createHandle() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut();
  ChangeDelegate changeDelegate_;
  std::function<void(int)> widthChosen_;
  std::optional<int> wanted_;
  bool userMoved_ = false;
};

class QPSourceView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kGripWidth = 17;
  static constexpr int kGripHeight = 23;
  QPSourceView(QPSourceSplitView& split, QWidget* parent = nullptr);
  void setChangeDelegate(ChangeDelegate delegate) { changeDelegate_ = std::move(delegate); }
  QRect gripRect() const;
  QWidget* grip() const { return grip_; }

  // The grip's drag, in global x coordinates.
  void beginGripDrag(int x);
  void gripDragged(int x);
  void endGripDrag();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  QPSourceSplitView& split_;
  ChangeDelegate changeDelegate_;
  QWidget* grip_ = nullptr;
  int startX_ = 0;
  int startWidth_ = 0;
};

class QPListSplitView : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kDividerThickness = 8;
  explicit QPListSplitView(QWidget* parent = nullptr);
  // The top pane keeps at least 90, the lower one at least 60 unless it is collapsed.
  void setPanes(QWidget* top, QWidget* bottom);

 protected:
  QSplitterHandle* createHandle() override;
  void resizeEvent(QResizeEvent* event) override;
};
