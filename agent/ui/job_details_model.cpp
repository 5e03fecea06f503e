/*
 * Presents its own copy of a job's fields as a fixed, read-only table. kRows sets the row order
 * and ties each label to a dictionary key; data looks that key up on request and answers with a
 * check state, a formatted date or plain text. A field the job lacks keeps its row and label, with
 * a blank value.
 */
#include "agent/ui/job_details_model.h"

#include <QLocale>
#include <QRegularExpression>

namespace qp::agent {

// isCheckBoxRow goes by position, so moving or inserting rows before "Duplex" means changing its
// numbers too.
const std::array<JobDetailsModel::Row, 16> JobDetailsModel::kRows = {{
    {"Document", "document_name"},
    {"Pages", "page_count"},
    {"Copies", "copy_count"},
    {"Color", "colour"},
    {"Duplex", "duplex"},
    {"Media", "media"},
    {"Media Type", "media_type"},
    {"Application", "app_name"},
    {"Printer", "device_name"},
    {"User", "login_name"},
    {"Host", "host_name"},
    {"Page Size H", "page_size_height"},
    {"Page Size W", "page_size_width"},
    {"Device URI", "device_uri"},
    {"Job Started", "job_time_stamp"},
    {"Cups Job ID", "cups_job_id"},
}};

JobDetailsModel::JobDetailsModel(JobDictionary jobDict, QObject* parent)
    : QAbstractTableModel(parent), jobDict_(std::move(jobDict)) {}

int JobDetailsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(kRows.size());
}

int JobDetailsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 2;
}

QString JobDetailsModel::mediumDateTime(const QDateTime& moment) {
  const QLocale locale;
  // Qt knows no medium date style: it is the long one without the weekday and with the month
  // abbreviated ("Mar 5, 2024" where the long style says "Tuesday, March 5, 2024").
  QString date = locale.dateFormat(QLocale::LongFormat);
  // Takes the separators around the weekday along with it: "dddd, MMMM d, yyyy" becomes " MMMM d,
  // yyyy", then "MMM d, yyyy" after trimming and shortening. The space put in its place keeps the
  // neighbours apart when the weekday stands in the middle.
  static const QRegularExpression weekday(QStringLiteral("[\\s,]*dddd[\\s,]*"));
  date.replace(weekday, QStringLiteral(" "));
  date = date.trimmed().replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // "h:mm AP" becomes "h:mm:ss AP"; a format that already has seconds is left alone.
  if (!time.contains('s')) time.replace("mm", "mm:ss");  // the medium style shows seconds
  return locale.toString(moment.date(), date) + ", " + locale.toString(moment.time(), time);
}

QVariant JobDetailsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = kRows[static_cast<size_t>(index.row())];
  if (index.column() == kLabelColumn)
    return role == Qt::DisplayRole ? QVariant(QString::fromUtf8(row.label)) : QVariant();

  const auto field = jobDict_.find(std::string_view(row.key));
  if (field == jobDict_.end()) return {};
  const JobValue& value = field->second;
  if (isCheckBoxRow(index.row())) {
    // Answering no other role keeps the raw number from appearing beside the box.
    if (role != Qt::CheckStateRole) return {};
    // The flag may be stored as an integer, a boolean or a real, and any nonzero or true value
    // checks the box. A value of none of these kinds leaves it unchecked.
    const bool on = (value.asInteger() && *value.asInteger() != 0) ||
                    (value.asBool() && *value.asBool()) || (value.asReal() && *value.asReal() != 0);
    return on ? Qt::Checked : Qt::Unchecked;
  }
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  if (const JobValue::Date* date = value.asDate()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch());
    return mediumDateTime(QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime());
  }
  // A value that logText cannot turn into text shows as an empty cell.
  return QString::fromStdString(logText(value).value_or(""));
}

Qt::ItemFlags JobDetailsModel::flags(const QModelIndex& index) const {
  // Shown, never edited: the check boxes only display the job's values.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace qp::agent
