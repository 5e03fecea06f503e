/*
 * Turns a toolbar configuration into the actions of a QToolBar and sizes one spacer so that the
 * item after it lines up with a given edge. setConfiguration stores the arrangement, rebuilds the
 * items, applies the modes and fits the spacer; change does the same and then tells the delegate,
 * which is the way the mode setters go. The window's actions are borrowed, while spaces and
 * separators are made and deleted with each rebuild. Layout, resize and show events lead back to
 * fitSpacer.
 */
#include "manager/app/ui/qp_toolbar.h"

#include <QContextMenuEvent>
#include <QLayout>
#include <QMenu>
#include <QWidgetAction>
#include <algorithm>
#include <memory>

#include "manager/app/ui/toolbar_customization_dialog.h"

using qp::manager::DisplayMode;
using qp::manager::SizeMode;
using qp::manager::ToolbarConfiguration;
using qp::manager::ToolbarItem;

namespace {

constexpr int kSpaceWidth = 16;
// The spacer's width until fitSpacer first has an edge and a visible toolbar to measure.
constexpr int kSpacerStartWidth = 56;
constexpr int kEmptyHeight = 24;

// A QWidgetAction owns its default widget, so rebuild frees a space's widget by deleting its
// action.
QWidgetAction* viewItem(QWidget* view, QObject* owner) {
  auto* action = new QWidgetAction(owner);
  action->setDefaultWidget(view);
  return action;
}

}  // namespace

QIcon toolbarItemIcon(ToolbarItem item) {
  const auto described = qp::manager::toolbarItemSpec(qp::manager::toolbarIdentifier(item));
  if (!described || described->image.empty()) return {};
  return QIcon(":/icons/" +
               QString::fromUtf8(described->image.data(), qsizetype(described->image.size())) +
               ".svg");
}

QAction* toolbarCommand(ToolbarItem item, QObject* owner) {
  const auto described = qp::manager::toolbarItemSpec(qp::manager::toolbarIdentifier(item));
  auto text = [](std::string_view value) {
    // The size goes along because a string_view need not end in a null character.
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
  };
  auto* action = new QAction(toolbarItemIcon(item), text(described->label), owner);
  action->setToolTip(text(described->toolTip));
  return action;
}

QPToolbar::QPToolbar(QWidget* parent) : QToolBar("Toolbar", parent) {
  setObjectName("quirePad 2.2 Toolbar Identifier");
  setMovable(false);
  setFloatable(false);
  setContextMenuPolicy(Qt::DefaultContextMenu);

  auto* spacer = new QWidget;
  spacer->setFixedWidth(kSpacerStartWidth);
  spacer_ = viewItem(spacer, this);
  customizeItem_ = toolbarCommand(ToolbarItem::Customize, this);
  connect(customizeItem_, &QAction::triggered, this, [this] { customize(); });
  // Comes after the spacer and the customisation item are made: makeItem hands out both pointers
  // as they are, and a null one would be left out of the toolbar.
  setConfiguration(configuration_);
}

void QPToolbar::setItemActions(std::map<ToolbarItem, QAction*> actions) {
  itemActions_ = std::move(actions);
  // The arrangement may name items that had no action until now, so it is built again.
  rebuild();
}

void QPToolbar::setConfiguration(const ToolbarConfiguration& configuration) {
  configuration_ = configuration;
  rebuild();
  setToolButtonStyle(configuration_.displayMode == DisplayMode::IconOnly ? Qt::ToolButtonIconOnly
                     : configuration_.displayMode == DisplayMode::LabelOnly
                         ? Qt::ToolButtonTextOnly
                         : Qt::ToolButtonTextUnderIcon);
  setIconSize(configuration_.sizeMode == SizeMode::Small ? QSize(24, 24) : QSize(32, 32));
  fitSpacer();
}

void QPToolbar::change(const ToolbarConfiguration& configuration) {
  setConfiguration(configuration);
  if (changeDelegate_) changeDelegate_(configuration_);
}

void QPToolbar::setDisplayMode(DisplayMode mode) {
  // The other settings are copied along, because the delegate gets a whole arrangement and not
  // just the changed mode.
  ToolbarConfiguration changed = configuration_;
  changed.displayMode = mode;
  change(changed);
}

void QPToolbar::setSizeMode(SizeMode mode) {
  ToolbarConfiguration changed = configuration_;
  changed.sizeMode = mode;
  change(changed);
}

void QPToolbar::rebuild() {
  // clear takes the actions out without deleting them, so the spacer, the customisation item and
  // the window's actions can be added again. Only the made ones are deleted, and their list is
  // emptied so that the next rebuild does not delete them twice.
  clear();
  for (QAction* item : madeItems_) delete item;
  madeItems_.clear();
  for (ToolbarItem item : configuration_.items())
    if (QAction* action = makeItem(item)) addAction(action);
}

QAction* QPToolbar::makeItem(ToolbarItem item) {
  switch (item) {
    case ToolbarItem::Spacer:
      return spacer_;
    case ToolbarItem::Customize:
      return customizeItem_;
    case ToolbarItem::Space: {
      auto* space = new QWidget;
      space->setFixedWidth(kSpaceWidth);
      // A new action for each space: a widget holds an action only once, so a shared one could not
      // stand in two places.
      return madeItems_.emplace_back(viewItem(space, this));
    }
    case ToolbarItem::FlexibleSpace: {
      auto* stretch = new QWidget;
      stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      return madeItems_.emplace_back(viewItem(stretch, this));
    }
    case ToolbarItem::Separator: {
      auto* separator = new QAction(this);
      separator->setSeparator(true);
      return madeItems_.emplace_back(separator);
    }
    default: {
      // An item the window has set no action for gives null, and rebuild skips it.
      const auto found = itemActions_.find(item);
      return found == itemActions_.end() ? nullptr : found->second;
    }
  }
}

QWidget* QPToolbar::spacerWidget() const {
  return actions().contains(spacer_) ? spacer_->defaultWidget() : nullptr;
}

void QPToolbar::fitSpacer() {
  QWidget* spacer = spacerWidget();
  // Positions say nothing before the toolbar is shown; the Show event calls this again.
  if (!spacer || !spacerEdge_ || !isVisible() || spacer->isHidden()) return;
  // Measured as laid out after the latest change of items, labels or modes.
  layout()->activate();
  const QList<QAction*> items = actions();
  const qsizetype at = items.indexOf(spacer_);
  // The layout's spacing serves when no visible item follows. Otherwise the real distance between
  // the spacer and the next item is measured below.
  int gap = layout()->spacing();
  if (at + 1 < items.size()) {
    QWidget* next = widgetForAction(items[at + 1]);
    if (next && !next->isHidden()) gap = next->x() - (spacer->x() + spacer->width());
  }
  // With the edge at 200, the spacer at 80 and a gap of 4 the width is 116, and the next item
  // starts at 80 + 116 + 4 = 200. A spacer at 210 would give -14, which becomes 0.
  const int width = std::max(0, spacerEdge_() - spacer->x() - gap);
  // A new width causes another layout request, which comes back here through event; leaving an
  // equal width alone ends that circle.
  if (width != spacer->width()) spacer->setFixedWidth(width);
}

QSize QPToolbar::sizeHint() const {
  // Room for a right click even when the user has taken every item out.
  QSize size = QToolBar::sizeHint();
  size.setHeight(std::max(size.height(), kEmptyHeight));
  return size;
}

bool QPToolbar::event(QEvent* event) {
  // The base class goes first, so that fitSpacer measures the toolbar after the event has taken
  // effect.
  const bool handled = QToolBar::event(event);
  // Every new layout may move the spacer: labels, modes, items, the window's width.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
      event->type() == QEvent::Show)
    fitSpacer();
  return handled;
}

ToolbarCustomizationDialog* QPToolbar::customize() {
  // The dialog deletes itself on closing, which sets the QPointer to null, so the next call makes
  // a new one.
  if (!dialog_) {
    dialog_ = new ToolbarCustomizationDialog(*this, window());
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog_->open();
  dialog_->raise();
  return dialog_;
}

QMenu* QPToolbar::contextMenu() {
  auto* menu = new QMenu(this);
  // Default has no entry of its own. It is ticked as icon and text because setConfiguration shows
  // it that way.
  const DisplayMode shown =
      displayMode() == DisplayMode::Default ? DisplayMode::IconAndLabel : displayMode();
  auto mode = [&](const char* title, DisplayMode value) {
    // The value is captured by copy: the action runs after this method has returned.
    QAction* action = menu->addAction(title, [this, value] { setDisplayMode(value); });
    action->setCheckable(true);
    action->setChecked(shown == value);
  };
  mode("Icon and Text", DisplayMode::IconAndLabel);
  mode("Icon Only", DisplayMode::IconOnly);
  mode("Text Only", DisplayMode::LabelOnly);
  menu->addSeparator();
  QAction* small = menu->addAction("Use Small Size", [this] {
    setSizeMode(sizeMode() == SizeMode::Small ? SizeMode::Regular : SizeMode::Small);
  });
  small->setCheckable(true);
  small->setChecked(sizeMode() == SizeMode::Small);
  menu->addSeparator();
  menu->addAction("Customize Toolbar...", [this] { customize(); });
  return menu;
}

void QPToolbar::contextMenuEvent(QContextMenuEvent* event) {
  // exec returns once the menu is closed, so the menu can be freed here and does not pile up among
  // the toolbar's children.
  std::unique_ptr<QMenu> menu(contextMenu());
  menu->exec(event->globalPos());
}
