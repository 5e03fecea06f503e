// The toolbar's customisation palette: the items the toolbar allows on one side, the toolbar's
// own in their order on the other, and its display and size modes. Every change shows in the
// toolbar at once and is kept, as the toolbar keeps what the user arranges.
#pragma once

#include <QDialog>

#include "manager/app/logic/toolbar_configuration.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QPToolbar;

class ToolbarCustomizationDialog : public QDialog {
  Q_OBJECT

 public:
  ToolbarCustomizationDialog(QPToolbar& toolbar, QWidget* parent = nullptr);

  QListWidget* paletteList() const { return palette_; }
  QListWidget* toolbarList() const { return items_; }
  QComboBox* displayModeBox() const { return display_; }
  QCheckBox* smallSizeBox() const { return small_; }

  // The buttons: the palette's chosen item goes after the toolbar's chosen one (at the end when
  // none is chosen); the toolbar's chosen item is taken out or moved by one place.
  void addChosen();
  void removeChosen();
  void moveChosen(int by);
  void restoreDefaultSet();

 private:
  void change(const qp::manager::ToolbarConfiguration& configuration, int chosenRow);
  void showConfiguration(int chosenRow);
  void updateButtons();

  QPToolbar& toolbar_;
  QListWidget* palette_ = nullptr;
  QListWidget* items_ = nullptr;
  QComboBox* display_ = nullptr;
  QCheckBox* small_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* up_ = nullptr;
  QPushButton* down_ = nullptr;
};
