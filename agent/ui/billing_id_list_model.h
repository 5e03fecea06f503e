// The billing-ID combo box's list: the local billing-ID source as a Qt list model, read afresh
// whenever the combo box asks, plus the inline completion of a typed ID.
#pragma once

#include <QAbstractListModel>

#include "agent/core/qp_combo_box_data_source.h"

namespace qp::agent {

class BillingIdListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  // `source` is not owned and must outlive the model.
  explicit BillingIdListModel(QPComboBoxDataSource& source, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The completion of `typed`: the first ID that begins with it, or `typed` itself.
  QString completedString(const QString& typed) const;

 private:
  QPComboBoxDataSource& source_;
};

}  // namespace qp::agent
