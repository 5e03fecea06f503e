/*
 * Shows the billing IDs of one data source twice: as an editable one-column table with drag and
 * drop, and as a plain list for a combo box. Reads and edits go straight to the source by row
 * number; the table keeps only a row count, which reload() discards. Rows dragged out become
 * promised text files written by the source, while dropped text files are handed to the import
 * callback. Both models hold the source by reference, so it must outlive them.
 */
#include "manager/app/ui/billing_id_table_model.h"

#include <QMimeData>
#include <QUrl>

#include "manager/app/ui/promised_files_mime_data.h"

BillingIdTableModel::BillingIdTableModel(
    qp::manager::SQLITENSComboBoxCellDataSource& source, std::filesystem::path dragFolder,
    std::function<void(std::vector<std::filesystem::path>)> import, QObject* parent)
    : QAbstractTableModel(parent),
      source_(source),
      dragFolder_(std::move(dragFolder)),
      import_(std::move(import)) {}

void BillingIdTableModel::reload() {
  beginResetModel();
  // -1 means not counted yet. It is set inside the reset, so that views asking again afterwards
  // get a fresh count.
  rows_ = -1;
  endResetModel();
}

int BillingIdTableModel::rowCount(const QModelIndex& parent) const {
  // Nothing to count before a database is open.
  if (parent.isValid() || source_.dbPath().empty()) return 0;
  // The first call after a reload counts; later calls repeat that number even if the source has
  // changed since.
  if (rows_ < 0) rows_ = source_.numberOfRows();
  return rows_;
}

int BillingIdTableModel::columnCount(const QModelIndex& parent) const {
  // Rows have no children, so a valid parent has no columns.
  return parent.isValid() ? 0 : 1;
}

QVariant BillingIdTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  return QString::fromStdString(source_.objectValue(index.row()));
}

QVariant BillingIdTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return section == 0 ? QVariant("Billing ID") : QVariant();
  // Row headers count from 1.
  return section + 1;
}

bool BillingIdTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  // The source reloads the list itself (its cache is dropped before the update).
  return source_.setObjectValue(value.toString().toStdString(), index.row());
}

Qt::ItemFlags BillingIdTableModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the table as a whole: drops are taken there, not on a single row.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  // Without editing, rows can still be selected and dragged out.
  if (editable_) flags |= Qt::ItemIsEditable;
  return flags;
}

QStringList BillingIdTableModel::mimeTypes() const {
  return {"text/uri-list"};
}

QMimeData* BillingIdTableModel::mimeData(const QModelIndexList& indexes) const {
  // The callback captures the source, not this model, so the source must live for as long as a
  // promised file may still be written.
  return promiseRows(
      indexes, dragFolder_, "txt",
      [source = &source_](const auto& file, const auto& rows) {
        return source->writeToFile(file, rows);
      },
      writeFailed_);
}

Qt::DropActions BillingIdTableModel::supportedDropActions() const {
  return Qt::CopyAction;
}

// Null data or data without URLs gives an empty list; URLs that are not local files are left out.
std::vector<std::filesystem::path> localFiles(const QMimeData* data) {
  std::vector<std::filesystem::path> files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  return files;
}

bool BillingIdTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                          const QModelIndex&) const {
  // Our own drags promise files that do not exist yet; only real text files are imported.
  if (dynamic_cast<const PromisedFilesMimeData*>(data)) return false;
  const auto files = localFiles(data);
  return editable_ && !files.empty() && qp::manager::acceptsDroppedFiles(files);
}

bool BillingIdTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                       int column, const QModelIndex& parent) {
  // The same test as during the drag, so a drop cannot pass by a way the drag would have refused.
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  // True below means that the files were handed over, not that they were imported.
  import_(localFiles(data));
  return true;
}

int BillingIdComboModel::rowCount(const QModelIndex& parent) const {
  // Unlike the table, the count is asked of the source on each call.
  return parent.isValid() || source_.dbPath().empty() ? 0 : source_.numberOfItems();
}

QVariant BillingIdComboModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
  // A row the source no longer has shows as empty text.
  return QString::fromStdString(source_.itemAt(index.row()).value_or(""));
}
