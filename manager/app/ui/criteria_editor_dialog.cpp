/*
 * Lets the user edit a smart list's name, its all/any choice and its conditions in a window-modal
 * sheet. The conditions live in the controller's editor: a handler finds its row with rowOf(),
 * writes the change there, and where other controls depend on it showRow() sets them anew.
 * syncRows() matches the number of widget rows to the editor's before showing each one. Name and
 * all/any are copied back only in doneEditing(). Pop-up positions serve as indexes into the key
 * tables, so items and keys must stay in step.
 */
#include "manager/app/ui/criteria_editor_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using qp::manager::FieldKind;

namespace {

// Pairs a key from the criteria tables with the text shown for it.
struct Option {
  std::string_view key;
  const char* title;
};

// Used for look-up only: the order in the pop-up is that of the table passed to fill(), not of
// this list.
constexpr Option kFieldTitles[] = {{"app_name", "Application"},
                                   {"billing_id", "Billing ID"},
                                   {"colour", "Colour"},
                                   {"copy_count", "Copies"},
                                   {"cups_job_id", "CUPS Job ID"},
                                   {"device_uri", "Device URI"},
                                   {"document_name", "Document"},
                                   {"duplex", "Duplex"},
                                   {"host_name", "Host"},
                                   {"media", "Media"},
                                   {"media_type", "Media Type"},
                                   {"page_count", "Pages"},
                                   {"page_size_height", "Paper Height"},
                                   {"page_size_width", "Paper Width"},
                                   {"device_name", "Printer"},
                                   {"job_time_stamp", "Date"},
                                   {"login_name", "User"}};

// The comparisons are worded for dates here; fill() looks in kNumericTitles first for numbers.
constexpr Option kOperatorTitles[] = {{"contains", "contains"},
                                      {"!contains", "does not contain"},
                                      {"begins", "begins with"},
                                      {"ends", "ends with"},
                                      {"today", "is today"},
                                      {"yesterday", "is yesterday"},
                                      {"thisWeek", "is this week"},
                                      {"lastWeek", "is last week"},
                                      {"thisMonth", "is this month"},
                                      {"lastMonth", "is last month"},
                                      {"thisYear", "is this year"},
                                      {"lastYear", "is last year"},
                                      {"past", "is in the last"},
                                      {">=", "is on or after"},
                                      {"<=", "is on or before"},
                                      {">", "is after"},
                                      {"<", "is before"},
                                      {"= 1", "is on"},
                                      {"= 0", "is off"}};

constexpr Option kNumericTitles[] = {{"=", "is"},
                                     {">", "is greater than"},
                                     {">=", "is at least"},
                                     {"<", "is less than"},
                                     {"<=", "is at most"}};

const char* titleOf(std::span<const Option> options, std::string_view key) {
  for (const Option& option : options)
    if (option.key == key) return option.title;
  // Null tells the caller to try the next table.
  return nullptr;
}

// Fills a pop-up with a table's items; separators keep their places, so an item's index is its
// key's index in the table.
void fill(QComboBox* box, std::span<const std::string_view> table, FieldKind kind) {
  // Clearing and refilling change the current item; nobody is to hear of that.
  const QSignalBlocker block(box);
  box->clear();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string_view key = table[i];
    if (key.starts_with("-seperator")) {
      // Each earlier key has added exactly one item, so i is the end of the box at this point.
      box->insertSeparator(static_cast<int>(i));
      continue;
    }
    const char* title = nullptr;
    // The order of these look-ups decides the wording: ">" is "is greater than" for a number but
    // "is after" for other kinds, and "=" is "is on" for a time stamp and "is" otherwise.
    if (kind == FieldKind::Numeric) title = titleOf(kNumericTitles, key);
    if (!title && key == "=") title = kind == FieldKind::TimeStamp ? "is on" : "is";
    if (!title) title = titleOf(kOperatorTitles, key);
    if (!title) title = titleOf(kFieldTitles, key);
    // A key without a title is shown as it is. Its length is passed along because a string_view
    // need not end in a null character.
    box->addItem(title ? QString(title) : QString::fromUtf8(key.data(), qsizetype(key.size())));
  }
}

// Takes whole seconds since the epoch and gives local time, the form the date control shows.
QDateTime toDateTime(qp::manager::Instant instant) {
  return QDateTime::fromSecsSinceEpoch(instant);
}

}  // namespace

// The editor is held by reference and belongs to the controller, which must therefore outlive this
// dialog.
CriteriaEditorDialog::CriteriaEditorDialog(qp::manager::MyController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller), editor_(controller.criteriaEditor()) {
  setWindowTitle("Smart List");
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  header->addWidget(new QLabel("Smart List Name:"));
  title_ = new QLineEdit;
  header->addWidget(title_, 1);
  layout->addLayout(header);

  auto* match = new QHBoxLayout;
  match->addWidget(new QLabel("Match"));
  type_ = new QComboBox;
  type_->addItems({"all", "any"});
  match->addWidget(type_);
  match->addWidget(new QLabel("of the following conditions:"));
  match->addStretch(1);
  auto* add = new QPushButton("+");
  add->setToolTip("Add a condition");
  add->setFixedWidth(32);
  connect(add, &QPushButton::clicked, this, [this] { addFilterCriterion(); });
  match->addWidget(add);
  layout->addLayout(match);

  rowsArea_ = new QWidget;
  rowsLayout_ = new QVBoxLayout(rowsArea_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  layout->addWidget(rowsArea_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton("Cancel");
  auto* ok = new QPushButton("Done");
  ok->setDefault(true);
  // Goes through the override below, as the Escape key does.
  connect(cancel, &QPushButton::clicked, this, &CriteriaEditorDialog::reject);
  connect(ok, &QPushButton::clicked, this, &CriteriaEditorDialog::doneEditing);
  buttons->addWidget(cancel);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  // The sheet follows its content's size, growing and shrinking as condition rows come and go.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  syncRows();
}

// Builds one row and connects it, but fills in no criterion; showRow() does that once the row is
// in rows_. The handlers capture their control and look up the row when they run, since the row
// has no place in rows_ yet.
CriteriaEditorDialog::RowWidgets CriteriaEditorDialog::makeRow() {
  RowWidgets r{};
  r.row = new QWidget;
  r.row->setFixedHeight(kRowHeight);
  auto* layout = new QHBoxLayout(r.row);
  layout->setContentsMargins(4, 4, 4, 4);
  r.field = new QComboBox;
  fill(r.field, qp::manager::smartListFields(), FieldKind::Text);
  r.op = new QComboBox;
  r.value = new QLineEdit;
  r.value->setMinimumWidth(160);
  r.unit = new QComboBox;
  fill(r.unit, qp::manager::timeUnits(), FieldKind::Text);
  r.date = new QDateTimeEdit;
  r.date->setCalendarPopup(true);
  r.date->setDisplayFormat("yyyy-MM-dd HH:mm");
  r.remove = new QPushButton("\u2212");
  r.remove->setFixedWidth(32);
  r.remove->setToolTip("Remove this condition");
  for (QWidget* w : std::initializer_list<QWidget*>{r.field, r.op, r.value, r.unit, r.date})
    layout->addWidget(w);
  layout->addStretch(1);
  layout->addWidget(r.remove);

  // activated comes only from a choice by the user, so the setCurrentIndex calls in showRow() do
  // not lead back here. The row is shown again because the operators on offer depend on the
  // field's kind.
  connect(r.field, &QComboBox::activated, this, [this, field = r.field](int index) {
    editor_.fieldDidChange(rowOf(field), static_cast<std::size_t>(index),
                           QDateTime::currentSecsSinceEpoch());
    showRow(rowOf(field));
  });
  connect(r.op, &QComboBox::activated, this, [this, op = r.op](int index) {
    editor_.operatorDidChange(rowOf(op), static_cast<std::size_t>(index),
                              QDateTime::currentSecsSinceEpoch());
    showRow(rowOf(op));
  });
  // textEdited, unlike textChanged, stays silent when showRow() sets the text.
  connect(r.value, &QLineEdit::textEdited, this, [this, value = r.value](const QString& text) {
    editor_.row(rowOf(value)).value = text.toStdString();
  });
  connect(r.unit, &QComboBox::activated, this, [this, unit = r.unit](int index) {
    editor_.row(rowOf(unit)).unit = static_cast<std::size_t>(index);
  });
  // This signal also fires when the date is set by code, which is why showRow() blocks it.
  connect(r.date, &QDateTimeEdit::dateTimeChanged, this,
          [this, date = r.date](const QDateTime& when) {
            editor_.row(rowOf(date)).date = when.toSecsSinceEpoch();
          });
  connect(r.remove, &QPushButton::clicked, this, [this, remove = r.remove] {
    // The editor may refuse the removal; the rows are then merely shown again.
    if (!editor_.removeFilterCriterion(rowOf(remove))) QApplication::beep();
    syncRows();
  });
  return r;
}

// Finds the row whose widget contains the control. A control in no row gives 0.
std::size_t CriteriaEditorDialog::rowOf(QObject* control) const {
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].row->isAncestorOf(qobject_cast<QWidget*>(control))) return i;
  return 0;
}

void CriteriaEditorDialog::addFilterCriterion() {
  editor_.addFilterCriterion();
  syncRows();
  // syncRows() must have run first: only then does the last row include widgets for the new
  // condition.
  rows_.back().value->setFocus();
}

void CriteriaEditorDialog::syncRows() {
  // Row widgets are interchangeable, so surplus ones go from the end whichever condition was
  // removed. With three rows and the second condition gone, the third row's widgets are deleted
  // and the second row is filled from what the editor now holds there. Deleting the row widget
  // deletes its controls too.
  while (rows_.size() > editor_.rows().size()) {
    delete rows_.back().row;
    rows_.pop_back();
  }
  while (rows_.size() < editor_.rows().size()) {
    rows_.push_back(makeRow());
    rowsLayout_->addWidget(rows_.back().row);
  }
  // Both lists are now equally long, as showRow() needs: it uses the same index in each.
  for (std::size_t i = 0; i < rows_.size(); ++i) showRow(i);
}

void CriteriaEditorDialog::showRow(std::size_t index) {
  const qp::manager::CriterionRow& model = editor_.rows()[index];
  const RowWidgets& r = rows_[index];
  const auto fields = qp::manager::smartListFields();
  // The limit keeps the look-up inside the table when the stored index is too large: with n
  // fields, n is read as n - 1. The table must not be empty.
  const FieldKind kind = qp::manager::fieldKind(fields[std::min(model.field, fields.size() - 1)]);
  // The date in particular would otherwise be written back to the editor while it is being shown.
  const QSignalBlocker blockField(r.field), blockOp(r.op), blockUnit(r.unit), blockDate(r.date);
  r.field->setCurrentIndex(static_cast<int>(model.field));
  // Refilling loses the current item, so the operator is selected only afterwards.
  fill(r.op, qp::manager::operatorsFor(kind), kind);
  r.op->setCurrentIndex(static_cast<int>(model.op));
  // Setting the text moves the cursor to the end and drops the undo history, so equal text is left
  // alone.
  if (r.value->text().toStdString() != model.value)
    r.value->setText(QString::fromStdString(model.value));
  r.unit->setCurrentIndex(static_cast<int>(model.unit));
  r.date->setDateTime(toDateTime(model.date));
  r.value->setVisible(model.valueShown);
  r.unit->setVisible(model.unitShown);
  r.date->setVisible(model.dateShown);
  r.remove->setEnabled(editor_.canRemoveRows());
}

void CriteriaEditorDialog::showEditor() {
  title_->setText(QString::fromStdString(editor_.title));
  // Whatever is not "any" is shown as "all", the first item.
  type_->setCurrentIndex(editor_.type == "any" ? 1 : 0);
  syncRows();
  // A sheet already on screen is only refreshed.
  if (!isVisible()) open();
  title_->setFocus();
  title_->selectAll();
}

void CriteriaEditorDialog::doneEditing() {
  editor_.title = title_->text().toStdString();
  // The item texts "all" and "any" are also the stored values, so rewording them in the pop-up
  // changes what is saved in the editor.
  editor_.type = type_->currentText().toStdString();
  // Called last, when the editor holds the name and type. The sheet does not close itself here.
  controller_.doneEditFilterCriteria();
}

void CriteriaEditorDialog::reject() {
  // QDialog::reject is not called, so this function by itself leaves the sheet open.
  controller_.cancelEditFilterCriteria();
}
