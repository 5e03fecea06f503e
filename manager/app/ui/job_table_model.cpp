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
  for (const Title& t : kTitles)
    if (t.column == column) return t.title;
  return QString::fromUtf8(column.data(), static_cast<qsizetype>(column.size()));
}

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
  rows_ = -1;
  active_ = true;
  endResetModel();
}

int JobTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !active_) return 0;
  if (rows_ < 0) rows_ = source_.numberOfRows();
  return rows_;
}

int JobTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(source_.columns().size());
}

QVariant JobTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole) return cellText(source_.objectValue(index.column(), index.row()));
  if (role == Qt::TextAlignmentRole) {
    const auto& value = source_.objectValue(index.column(), index.row());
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
  const qp::manager::SortDescriptor descriptor{
      std::string(source_.columns()[static_cast<std::size_t>(column)]),
      order == Qt::AscendingOrder};
  source_.sortDescriptorsDidChange({&descriptor, 1});
}

namespace {

bool matches(const QVariant& cell, const QVariant& value, Qt::MatchFlags flags) {
  const uint kind = flags & Qt::MatchTypeMask;
  if (kind == Qt::MatchExactly) return cell == value;
  const Qt::CaseSensitivity sensitivity =
      flags & Qt::MatchCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  const QString text = cell.toString(), wanted = value.toString();
  switch (kind) {
    case Qt::MatchFixedString:
      return text.compare(wanted, sensitivity) == 0;
    case Qt::MatchContains:
      return text.contains(wanted, sensitivity);
    case Qt::MatchStartsWith:
      return text.startsWith(wanted, sensitivity);
    case Qt::MatchEndsWith:
      return text.endsWith(wanted, sensitivity);
    default:
      return false;
  }
}

}  // namespace

QModelIndexList JobTableModel::match(const QModelIndex& start, int role, const QVariant& value,
                                     int hits, Qt::MatchFlags flags) const {
  // Each row outside the window costs a read of 600 rows: a search over a central log of a
  // million jobs would hold the window for minutes on one key press.
  QModelIndexList found;
  const auto first = static_cast<int>(source_.windowStart());
  const auto end = static_cast<int>(source_.windowEnd());
  if (!start.isValid() || start.column() >= columnCount() || first >= end) return found;
  const bool inWindow = start.row() >= first && start.row() < end;
  const int from = inWindow ? start.row() : first;
  const bool wrap = inWindow && (flags & Qt::MatchWrap);
  // Rows [from, end) and then, wrapping, [first, from); true once enough have been found.
  auto search = [&](int begin, int stop) {
    for (int row = begin; row < stop; ++row) {
      const QModelIndex cell = index(row, start.column());
      if (!matches(data(cell, role), value, flags)) continue;
      found << cell;
      if (hits != -1 && found.size() >= hits) return true;
    }
    return false;
  };
  if (!search(from, end) && wrap) search(first, from);
  return found;
}

QStringList JobTableModel::mimeTypes() const {
  return {"text/uri-list"};
}

QMimeData* JobTableModel::mimeData(const QModelIndexList& indexes) const {
  return promiseRows(
      indexes, dragFolder_, "csv",
      [source = &source_](const auto& file, const auto& rows) {
        return source->writeToFile(file, rows);
      },
      writeFailed_);
}
