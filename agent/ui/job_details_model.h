// The details table of the billing-ID dialog: one row per job field, a label column and a value
// column. "Color" and "Duplex" show their 0 or 1 as a check box; dates show in the user's
// locale and time zone with seconds.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <array>

#include "agent/core/job_value.h"

namespace qp::agent {

class JobDetailsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kLabelColumn = 0, kValueColumn = 1 };
  struct Row {
    const char* label;
    const char* key;
  };
  static const std::array<Row, 16> kRows;

  explicit JobDetailsModel(JobDictionary jobDict, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // A date as the details show it: medium date and time styles of the user's locale, e.g.
  // "Mar 5, 2024, 3:07:09 PM" in American English.
  static QString mediumDateTime(const QDateTime& moment);

 private:
  static bool isCheckBoxRow(int row) { return row == 3 || row == 4; }  // Color, Duplex

  JobDictionary jobDict_;
};

}  // namespace qp::agent
