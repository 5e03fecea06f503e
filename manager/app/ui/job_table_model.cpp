/*
 * Adapts the job data source to Qt's table interface without keeping any rows: each cell is
 * fetched from the source when the view asks for it, and only the row count is cached. The model
 * reports no rows until the first reload(), and a sort is passed to the source as a column name.
 * New rows or a new order reach the view only when reload() is called again.
 */
#include "manager/app/ui/job_table_model.h"

#include <QMimeData>

#include "manager/app/ui/promised_files_mime_data.h"
#include "manager/core/job_log_export.h"

namespace {

struct Title {
  std::string_view column;
  const char* title;
};
constexpr Title kTitles[] = {
    {"job_time_stamp", "Date"},
    {"billing_id", "Billing ID"},
    {"document_name", "Document"},
    {"page_count", "Pages"},
    {"copy_count", "Copies"},
    {"page_sub_total", "Total Pages"},
    {"colour", "Colour"},
    {"duplex", "Duplex"},
    {"media", "Media"},
    {"media_type", "Media Type"},
    {"device_name", "Printer"},
    {"login_name", "User"},
    {"host_name", "Host"},
    {"app_name", "Application"},
    {"page_size_width", "Width"},
    {"page_size_height", "Height"},
    {"device_uri", "Device URI"},
    {"cups_job_id", "CUPS Job"},
    {"id", "ID"},
};

}  // namespace

QString jobColumnTitle(std::string_view column) {
  // A column missing from the table is shown under its own name, so a new column still gets a
  // header.
  for (const Title& t : kTitles)
    if (t.column == column) return t.title;
  return QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size()));
}

// Tries the text, integer and real alternatives in turn; whatever is left, such as null, becomes
// an empty string.
QString cellText(const qp::manager::CellValue& value) {
  if (const auto* text = std::get_if<std::string>(&value))
    return QString::fromStdString(*text).replace('\t', "   ");
  if (const auto* number = std::get_if<std::int32_t>(&value)) return QString::number(*number);
  if (const auto* real = std::get_if<float>(&value))
    return QString::fromStdString(qp::manager::formatExportReal(*real));
  return {};
}

JobTableModel::JobTableModel(qp::manager::JobTableDataSource& source,
                             std::filesystem::path dragFolder, QObject* parent)
    : QAbstractTableModel(parent), source_(source), dragFolder_(std::move(dragFolder)) {}

void JobTableModel::reload() {
  beginResetModel();
  // -1 marks the count as unknown. It is cleared inside the reset, so views that ask again
  // afterwards get a fresh count.
  rows_ = -1;
  active_ = true;
  endResetModel();
}

int JobTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat, so a valid parent has no children. Before the first reload() the source is
  // not asked at all.
  if (parent.isValid() || !active_) return 0;
  if (rows_ < 0) rows_ = source_.numberOfRows();
  return rows_;
}

int JobTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(source_.columns().size());
}

QVariant JobTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // objectValue takes the column first and the row second, the reverse of Qt's usual order.
  if (role == Qt::DisplayRole) return cellText(source_.objectValue(index.column(), index.row()));
  if (role == Qt::TextAlignmentRole) {
    const auto& value = source_.objectValue(index.column(), index.row());
    // Only numbers are aligned to the right; text falls through and keeps the view's default
    // alignment.
    if (std::holds_alternative<std::int32_t>(value) || std::holds_alternative<float>(value))
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  return {};
}

QVariant JobTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
  if (section < 0 || section >= columnCount()) return {};
  return jobColumnTitle(source_.columns()[static_cast<std::size_t>(section)]);
}

Qt::ItemFlags JobTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void JobTableModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= columnCount()) return;
  // The descriptor is a local and is passed as a span of one, valid only during this call.
  const qp::manager::SortDescriptor descriptor{
      std::string(source_.columns()[static_cast<std::size_t>(column)]),
      order == Qt::AscendingOrder};
  source_.sortDescriptorsDidChange({&descriptor, 1});
}

QStringList JobTableModel::mimeTypes() const {
  return {"text/uri-list"};
}

QMimeData* JobTableModel::mimeData(const QModelIndexList& indexes) const {
  // The rows are written by the source through the callback, as csv files in dragFolder_. The
  // failure handler is passed as it stands now, so it has to be set before a drag starts.
  return promiseRows(
      indexes, dragFolder_, "csv",
      [source = &source_](const auto& file, const auto& rows) {
        return source->writeToFile(file, rows);
      },
      writeFailed_);
}
