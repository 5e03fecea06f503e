#include "manager/app/ui/qp_toolbar.h"

#include <QContextMenuEvent>
#include <QMenu>

using qp::manager::DisplayMode;
using qp::manager::SizeMode;

QPToolbar::QPToolbar(QWidget* parent) : QToolBar("Toolbar", parent) {
  setObjectName("quirePad 2.2 Toolbar Identifier");
  setMovable(false);
  setFloatable(false);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setDisplayMode(DisplayMode::Default);
  setSizeMode(SizeMode::Default);
}

void QPToolbar::setDisplayMode(DisplayMode mode) {
  display_ = mode;
  switch (mode) {
    case DisplayMode::IconOnly:
      setToolButtonStyle(Qt::ToolButtonIconOnly);
      break;
    case DisplayMode::LabelOnly:
      setToolButtonStyle(Qt::ToolButtonTextOnly);
      break;
    default:
      setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      break;
  }
  if (changeDelegate_) changeDelegate_();
}

void QPToolbar::setSizeMode(SizeMode mode) {
  size_ = mode;
  setIconSize(mode == SizeMode::Small ? QSize(24, 24) : QSize(32, 32));
  if (changeDelegate_) changeDelegate_();
}

void QPToolbar::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  auto mode = [&](const char* title, DisplayMode value) {
    QAction* action = menu.addAction(title, [this, value] { setDisplayMode(value); });
    action->setCheckable(true);
    action->setChecked(display_ == value ||
                       (value == DisplayMode::IconAndLabel && display_ == DisplayMode::Default));
  };
  mode("Icon and Text", DisplayMode::IconAndLabel);
  mode("Icon Only", DisplayMode::IconOnly);
  mode("Text Only", DisplayMode::LabelOnly);
  menu.addSeparator();
  QAction* small = menu.addAction("Use Small Size", [this] {
    setSizeMode(size_ == SizeMode::Small ? SizeMode::Regular : SizeMode::Small);
  });
  small->setCheckable(true);
  small->setChecked(size_ == SizeMode::Small);
  if (spacerShown_ && showSpacer_) {
    menu.addSeparator();
    QAction* spacer =
        menu.addAction("Split Flexible Space", [this] { showSpacer_(!spacerShown_()); });
    spacer->setCheckable(true);
    spacer->setChecked(spacerShown_());
  }
  menu.exec(event->globalPos());
}
