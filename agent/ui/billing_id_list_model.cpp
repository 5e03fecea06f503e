/*
 * Answers each request straight from the billing-ID source, so no rows are kept here and the model
 * emits no change signals of its own when the source's list changes.
 */
#include "agent/ui/billing_id_list_model.h"

namespace qp::agent {

BillingIdListModel::BillingIdListModel(QPComboBoxDataSource& source, QObject* parent)
    : QAbstractListModel(parent), source_(source) {}

int BillingIdListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : source_.numberOfItems();
}

QVariant BillingIdListModel::data(const QModelIndex& index, int role) const {
  // The edit role is needed too: an editable combo box fills its line edit from it.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  const auto id = source_.objectValueForItemAtIndex(index.row());
  return id ? QVariant(QString::fromStdString(*id)) : QVariant();
}

QString BillingIdListModel::completedString(const QString& typed) const {
  const auto completed = source_.completedString(typed.toStdString());
  return completed ? QString::fromStdString(*completed) : typed;
}

}  // namespace qp::agent
