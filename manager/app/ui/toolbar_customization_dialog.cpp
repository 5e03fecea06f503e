/*
 * Edits the toolbar live: each action copies toolbar_.configuration(), alters the copy and passes
 * it to change(), which applies it and refills the dialog from the toolbar. Nothing is held back
 * for Done, which just closes the dialog. Rows of items_ match the positions in the configuration
 * one to one, so a row number serves as the index for insert, move and removeAt. Every row also
 * carries its ToolbarItem as a number under Qt::UserRole, which is how palette rows are turned
 * back into items.
 */
#include "manager/app/ui/toolbar_customization_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "manager/app/ui/qp_toolbar.h"

using qp::manager::DisplayMode;
using qp::manager::SizeMode;
using qp::manager::ToolbarConfiguration;
using qp::manager::ToolbarItem;

namespace {

// The display modes in the order of the pop-up; the platform's default shows icon and text.
constexpr std::array<DisplayMode, 3> kDisplayModes = {
    DisplayMode::IconAndLabel, DisplayMode::IconOnly, DisplayMode::LabelOnly};

constexpr int kIconSize = 24;

// The item must be one that toolbarItemSpec knows, as the result is used without a check. The list
// that the row is added to owns it.
QListWidgetItem* itemRow(ToolbarItem item) {
  const auto described = qp::manager::toolbarItemSpec(qp::manager::toolbarIdentifier(item));
  QIcon icon = toolbarItemIcon(item);
  if (icon.isNull()) {
    // Room where an image would be, so that every label starts at the same place.
    QPixmap blank(kIconSize, kIconSize);
    blank.fill(Qt::transparent);
    icon = QIcon(blank);
  }
  auto* row = new QListWidgetItem(
      icon,
      QString::fromUtf8(described->paletteLabel.data(), qsizetype(described->paletteLabel.size())));
  row->setData(Qt::UserRole, static_cast<int>(item));
  return row;
}

// A negative row would turn into a huge index, so callers rule out -1 first.
std::size_t index(int row) {
  return static_cast<std::size_t>(row);
}

}  // namespace

ToolbarCustomizationDialog::ToolbarCustomizationDialog(QPToolbar& toolbar, QWidget* parent)
    : QDialog(parent), toolbar_(toolbar) {
  setWindowTitle("Customize Toolbar");
  setWindowModality(Qt::WindowModal);

  palette_ = new QListWidget;
  palette_->setIconSize(QSize(kIconSize, kIconSize));
  for (ToolbarItem item : qp::manager::allowedToolbarItems()) palette_->addItem(itemRow(item));
  items_ = new QListWidget;
  items_->setIconSize(QSize(kIconSize, kIconSize));

  add_ = new QPushButton("Add");
  remove_ = new QPushButton("Remove");
  up_ = new QPushButton("Move Up");
  down_ = new QPushButton("Move Down");
  auto* buttons = new QVBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {add_, remove_, up_, down_}) buttons->addWidget(button);
  buttons->addStretch(1);

  auto* lists = new QGridLayout;
  lists->addWidget(new QLabel("Items you can add:"), 0, 0);
  lists->addWidget(new QLabel("Toolbar:"), 0, 2);
  lists->addWidget(palette_, 1, 0);
  lists->addLayout(buttons, 1, 1);
  lists->addWidget(items_, 1, 2);

  display_ = new QComboBox;
  // Same order as kDisplayModes, since the row is used as the index there: "Icon Only" is row 1
  // and gives IconOnly.
  display_->addItems({"Icon and Text", "Icon Only", "Text Only"});
  small_ = new QCheckBox("Use small size");
  auto* restore = new QPushButton("Restore Default Set");
  auto* done = new QPushButton("Done");
  done->setDefault(true);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel("Show:"));
  bottom->addWidget(display_);
  bottom->addWidget(small_);
  bottom->addStretch(1);
  bottom->addWidget(restore);
  bottom->addWidget(done);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(lists, 1);
  layout->addLayout(bottom);

  connect(add_, &QPushButton::clicked, this, [this] { addChosen(); });
  connect(palette_, &QListWidget::itemDoubleClicked, this, [this] { addChosen(); });
  connect(remove_, &QPushButton::clicked, this, [this] { removeChosen(); });
  connect(up_, &QPushButton::clicked, this, [this] { moveChosen(-1); });
  connect(down_, &QPushButton::clicked, this, [this] { moveChosen(1); });
  connect(restore, &QPushButton::clicked, this, [this] { restoreDefaultSet(); });
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  connect(palette_, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
  connect(items_, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
  // activated and clicked report user actions alone, so the values that showConfiguration sets do
  // not come back here as changes.
  connect(display_, &QComboBox::activated, this, [this](int chosen) {
    ToolbarConfiguration changed = toolbar_.configuration();
    changed.displayMode = kDisplayModes[index(chosen)];
    change(changed, items_->currentRow());
  });
  connect(small_, &QCheckBox::clicked, this, [this](bool checked) {
    ToolbarConfiguration changed = toolbar_.configuration();
    changed.sizeMode = checked ? SizeMode::Small : SizeMode::Regular;
    change(changed, items_->currentRow());
  });
  showConfiguration(-1);
  resize(560, 420);
}

void ToolbarCustomizationDialog::addChosen() {
  const QListWidgetItem* chosen = palette_->currentItem();
  if (!chosen || !(chosen->flags() & Qt::ItemIsEnabled)) return;
  ToolbarConfiguration changed = toolbar_.configuration();
  const int after = items_->currentRow();
  // New items go after the chosen row, or last when none is chosen: with five items, row 1 gives 2
  // and no row gives 5. The added item is chosen next, so repeated adds keep their order.
  const int at = after < 0 ? items_->count() : after + 1;
  if (!changed.insert(static_cast<ToolbarItem>(chosen->data(Qt::UserRole).toInt()), index(at)))
    return;
  change(changed, at);
}

void ToolbarCustomizationDialog::removeChosen() {
  const int row = items_->currentRow();
  if (row < 0) return;
  ToolbarConfiguration changed = toolbar_.configuration();
  changed.removeAt(index(row));
  // items_ still counts the removed entry here, so the last row afterwards is count - 2. Of four
  // items, removing row 3 chooses row 2; removing the only item gives -1, no choice.
  change(changed, std::min(row, items_->count() - 2));
}

void ToolbarCustomizationDialog::moveChosen(int by) {
  const int row = items_->currentRow();
  const int to = row + by;
  if (row < 0 || to < 0 || to >= items_->count()) return;
  ToolbarConfiguration changed = toolbar_.configuration();
  changed.move(index(row), index(to));
  change(changed, to);
}

void ToolbarCustomizationDialog::restoreDefaultSet() {
  ToolbarConfiguration changed = toolbar_.configuration();
  changed.restoreDefaultItems();
  // The old row may hold another item now, so nothing stays chosen.
  change(changed, -1);
}

void ToolbarCustomizationDialog::change(const ToolbarConfiguration& configuration, int chosenRow) {
  toolbar_.change(configuration);
  showConfiguration(chosenRow);
}

void ToolbarCustomizationDialog::showConfiguration(int chosenRow) {
  const ToolbarConfiguration& configuration = toolbar_.configuration();
  items_->clear();
  for (ToolbarItem item : configuration.items()) items_->addItem(itemRow(item));
  items_->setCurrentRow(chosenRow);
  // Items that stand in the toolbar already, and may stand only once, cannot be added.
  for (int row = 0; row < palette_->count(); ++row) {
    QListWidgetItem* entry = palette_->item(row);
    const auto item = static_cast<ToolbarItem>(entry->data(Qt::UserRole).toInt());
    entry->setFlags(configuration.canAdd(item) ? entry->flags() | Qt::ItemIsEnabled
                                               : entry->flags() & ~Qt::ItemIsEnabled);
  }
  const auto shown =
      std::find(kDisplayModes.begin(), kDisplayModes.end(), configuration.displayMode);
  // A mode that is not in the array shows as row 0; the toolbar keeps its own mode until the user
  // picks one.
  display_->setCurrentIndex(shown == kDisplayModes.end() ? 0 : int(shown - kDisplayModes.begin()));
  small_->setChecked(configuration.sizeMode == SizeMode::Small);
  // Changed flags alone emit no currentRowChanged, so the buttons are brought up to date here.
  updateButtons();
}

void ToolbarCustomizationDialog::updateButtons() {
  const QListWidgetItem* chosen = palette_->currentItem();
  // The same test as in addChosen, which a double click reaches without this button.
  add_->setEnabled(chosen && (chosen->flags() & Qt::ItemIsEnabled));
  const int row = items_->currentRow();
  remove_->setEnabled(row >= 0);
  up_->setEnabled(row > 0);
  // The bounds of moveChosen: with three items, row 2 is the last, as 2 + 1 is not below 3.
  down_->setEnabled(row >= 0 && row + 1 < items_->count());
}
