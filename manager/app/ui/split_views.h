// The main window's split views: the source list beside the content, the source-list container
// with its resize grip, and the list split view that stacks panes with a drawn divider.
#pragma once

#include <QPixmap>
#include <QSplitter>
#include <QWidget>
#include <functional>

// Told when the source list's width changed, so that the toolbar refits its spacer.
using ChangeDelegate = std::function<void()>;

class QPSourceSplitView : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kDividerThickness = 1;
  explicit QPSourceSplitView(QWidget* parent = nullptr);
  void setChangeDelegate(ChangeDelegate delegate) { changeDelegate_ = std::move(delegate); }
  // The left pane's width, as the grip sets it.
  void setLeftWidth(int width);
  int leftWidth() const;
  // Saved and restored under an autosave name.
  void setAutosaveName(const QString& name);

 protected:
  QSplitterHandle* createHandle() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void changed();
  ChangeDelegate changeDelegate_;
  QString autosaveName_;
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
