// The main window's toolbar. It shows the user's arrangement of items, which the user changes
// from its context menu and its customisation dialog, and fits the source-list spacer so that
// the item after it starts at the source list's right edge.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QToolBar>
#include <functional>
#include <map>

#include "manager/app/logic/toolbar_configuration.h"

class QMenu;
class QWidgetAction;
class ToolbarCustomizationDialog;

// The item's image from the application's resources; none for items without one.
QIcon toolbarItemIcon(qp::manager::ToolbarItem item);
// A command item with the item's image, label and tool tip.
QAction* toolbarCommand(qp::manager::ToolbarItem item, QObject* owner);

class QPToolbar : public QToolBar {
  Q_OBJECT

 public:
  explicit QPToolbar(QWidget* parent = nullptr);

  // The window's own items: its commands and the search field. The toolbar makes the spacer,
  // the customisation item, spaces and separators itself.
  void setItemActions(std::map<qp::manager::ToolbarItem, QAction*> actions);
  // Shows an arrangement without reporting it.
  void setConfiguration(const qp::manager::ToolbarConfiguration& configuration);
  const qp::manager::ToolbarConfiguration& configuration() const { return configuration_; }
  // Shows an arrangement the user made and reports it.
  void change(const qp::manager::ToolbarConfiguration& configuration);
  // Told with every arrangement the user makes.
  void setChangeDelegate(std::function<void(const qp::manager::ToolbarConfiguration&)> delegate) {
    changeDelegate_ = std::move(delegate);
  }

  void setDisplayMode(qp::manager::DisplayMode mode);
  void setSizeMode(qp::manager::SizeMode mode);
  qp::manager::DisplayMode displayMode() const { return configuration_.displayMode; }
  qp::manager::SizeMode sizeMode() const { return configuration_.sizeMode; }

  // The x, in the toolbar's coordinates, at which the item after the spacer is to start.
  void setSpacerEdge(std::function<int()> edge) { spacerEdge_ = std::move(edge); }
  // Gives the spacer the width that puts the next item on the edge; none at all when the items
  // before it already reach past the edge, until there is room again.
  void fitSpacer();
  // The spacer while it stands in the toolbar.
  QWidget* spacerWidget() const;

  // Opens the customisation dialog (once) on the window.
  ToolbarCustomizationDialog* customize();
  // The modes and the way to the customisation dialog; the caller owns the menu.
  QMenu* contextMenu();

  QSize sizeHint() const override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void rebuild();
  QAction* makeItem(qp::manager::ToolbarItem item);

  qp::manager::ToolbarConfiguration configuration_;
  std::map<qp::manager::ToolbarItem, QAction*> itemActions_;
  QWidgetAction* spacer_ = nullptr;
  QAction* customizeItem_ = nullptr;
  // Spaces and separators of the arrangement shown; made anew with each arrangement.
  std::vector<QAction*> madeItems_;
  std::function<void(const qp::manager::ToolbarConfiguration&)> changeDelegate_;
  std::function<int()> spacerEdge_;
  QPointer<ToolbarCustomizationDialog> dialog_;
};
