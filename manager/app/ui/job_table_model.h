// The job log as a Qt table model over the core's job table data source: the source pages the
// rows; this model only names the columns and turns cell values into text.
#pragma once

#include <QAbstractTableModel>
#include <filesystem>
#include <functional>

#include "manager/core/job_table_data_source.h"

class JobTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  JobTableModel(qp::manager::JobTableDataSource& source, std::filesystem::path dragFolder,
                QObject* parent = nullptr);

  void reload();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order) override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // Told of a dragged file that could not be written (and is not handed to the drop target).
  void setWriteFailedHandler(std::function<void(const std::filesystem::path&)> handler) {
    writeFailed_ = std::move(handler);
  }

 private:
  qp::manager::JobTableDataSource& source_;
  std::filesystem::path dragFolder_;
  std::function<void(const std::filesystem::path&)> writeFailed_;
  mutable int rows_ = -1;  // counted once per reload
  bool active_ = false;    // the source has been opened and asked to show rows
};

// The column's title in the job table.
QString jobColumnTitle(std::string_view column);
// How a cell shows: numbers plainly, the null value empty, tabs of the time-stamp text as gaps.
QString cellText(const qp::manager::CellValue& value);
