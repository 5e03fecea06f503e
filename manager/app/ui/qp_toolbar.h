// The main window's toolbar: its display and size modes, changed from its context menu, refit
// the source-list spacer at once.
#pragma once

#include <QToolBar>
#include <functional>

#include "manager/app/logic/toolbar_logic.h"

class QPToolbar : public QToolBar {
  Q_OBJECT

 public:
  explicit QPToolbar(QWidget* parent = nullptr);

  void setDisplayMode(qp::manager::DisplayMode mode);
  void setSizeMode(qp::manager::SizeMode mode);
  qp::manager::DisplayMode displayMode() const { return display_; }
  qp::manager::SizeMode sizeMode() const { return size_; }
  // Told after either mode changed.
  void setChangeDelegate(std::function<void()> delegate) { changeDelegate_ = std::move(delegate); }
  // Adds or takes out the source-list spacer from the context menu.
  void setSpacerToggle(std::function<bool()> isShown, std::function<void(bool)> show) {
    spacerShown_ = std::move(isShown);
    showSpacer_ = std::move(show);
  }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  qp::manager::DisplayMode display_ = qp::manager::DisplayMode::Default;
  qp::manager::SizeMode size_ = qp::manager::SizeMode::Default;
  std::function<void()> changeDelegate_;
  std::function<bool()> spacerShown_;
  std::function<void(bool)> showSpacer_;
};
