// The billing-ID list and the combo box as Qt models over the core's billing-ID data source.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <filesystem>
#include <functional>
#include <vector>

#include "manager/core/billing_id_data_source.h"

class BillingIdTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `import` runs a background import of dropped text files.
  BillingIdTableModel(qp::manager::SQLITENSComboBoxCellDataSource& source,
                      std::filesystem::path dragFolder,
                      std::function<void(std::vector<std::filesystem::path>)> import,
                      QObject* parent = nullptr);

  void reload();
  void setEditable(bool editable) { editable_ = editable; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // Told of a dragged file that could not be written (and is not handed to the drop target).
  void setWriteFailedHandler(std::function<void(const std::filesystem::path&)> handler) {
    writeFailed_ = std::move(handler);
  }
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  qp::manager::SQLITENSComboBoxCellDataSource& source_;
  std::filesystem::path dragFolder_;
  std::function<void(const std::filesystem::path&)> writeFailed_;
  std::function<void(std::vector<std::filesystem::path>)> import_;
  bool editable_ = true;
  // Counted once per reload: the rows shown are then those of one reading of the list, and a
  // selection names the IDs the user sees even after another program changed the file.
  mutable int rows_ = -1;
};

// Every ID, whatever the list's search text, for the look-up combo box.
class BillingIdComboModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit BillingIdComboModel(qp::manager::SQLITENSComboBoxCellDataSource& source,
                               QObject* parent = nullptr)
      : QAbstractListModel(parent), source_(source) {}
  void reload() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  qp::manager::SQLITENSComboBoxCellDataSource& source_;
};

// The local files among dropped URLs.
std::vector<std::filesystem::path> localFiles(const QMimeData* data);
