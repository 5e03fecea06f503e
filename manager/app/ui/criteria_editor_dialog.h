// The smart-list editor sheet: a name, all/any, and one row of controls per criterion. The rows
// mirror the controller's CriteriaEditor; every change goes there first and the rows are then
// shown again from it.
#pragma once

#include <QDialog>
#include <vector>

#include "manager/app/logic/my_controller.h"

class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class CriteriaEditorDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 42;

  CriteriaEditorDialog(qp::manager::MyController& controller, QWidget* parent);

  // Shows the editor's content (after the controller loaded a list).
  void showEditor();
  void reject() override;  // Cancel: the controller decides whether the sheet closes

  // For tests: the controls of row `index`.
  struct RowWidgets {
    QWidget* row;
    QComboBox* field;
    QComboBox* op;
    QLineEdit* value;
    QPushButton* remove;
    QComboBox* unit;
    QDateTimeEdit* date;
  };
  const std::vector<RowWidgets>& rowWidgets() const { return rows_; }
  QLineEdit* titleField() const { return title_; }
  QComboBox* typePopUp() const { return type_; }
  void doneEditing();

 private:
  void addFilterCriterion();
  void syncRows();
  void showRow(std::size_t index);
  RowWidgets makeRow();
  std::size_t rowOf(QObject* control) const;

  qp::manager::MyController& controller_;
  qp::manager::CriteriaEditor& editor_;
  QLineEdit* title_;
  QComboBox* type_;
  QWidget* rowsArea_;
  QVBoxLayout* rowsLayout_;
  std::vector<RowWidgets> rows_;
};
