/*
 * Puts off writing dragged files until a drop target reads the URL list. That request goes from
 * retrieveData to promisedUrls, which runs the writer and keeps the URLs for later requests; other
 * formats come from what QMimeData stores. promiseRows builds such an object for table rows, with
 * a writer that puts them all into one file.
 */
#include "manager/app/ui/promised_files_mime_data.h"

#include <QUrl>
#include <algorithm>
#include <atomic>

#include "manager/core/unique_file_name.h"

namespace {
constexpr const char* kUriList = "text/uri-list";
}

PromisedFilesMimeData::PromisedFilesMimeData(std::filesystem::path dragFolder, Writer writer)
    : dragFolder_(std::move(dragFolder)), writer_(std::move(writer)) {}

QStringList PromisedFilesMimeData::formats() const {
  QStringList list = QMimeData::formats();
  if (!list.contains(kUriList)) list << kUriList;
  return list;
}

bool PromisedFilesMimeData::hasFormat(const QString& mimeType) const {
  return mimeType == kUriList || QMimeData::hasFormat(mimeType);
}

QList<QUrl> PromisedFilesMimeData::promisedUrls() const {
  if (!written_) {
    // Set before the writer runs: a writer that gave no names is not tried again, and later
    // requests get the same empty list.
    written_ = true;
    std::error_code error;
    std::filesystem::create_directories(dragFolder_, error);
    for (const std::string& name : writer_(dragFolder_))
      urls_ << QUrl::fromLocalFile(QString::fromStdString((dragFolder_ / name).string()));
  }
  return urls_;
}

QVariant PromisedFilesMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType == kUriList) {
    QList<QVariant> list;
    for (const QUrl& url : promisedUrls()) list << url;
    return list;
  }
  return QMimeData::retrieveData(mimeType, type);
}

std::filesystem::path newDragFolder(const std::filesystem::path& parent) {
  static std::atomic<int> counter{0};
  // Gives drag-1, then drag-2, over the whole process. Only the path is made here; promisedUrls
  // creates the folder.
  return parent / ("drag-" + std::to_string(++counter));
}

PromisedFilesMimeData* promiseRows(const QModelIndexList& indexes,
                                   const std::filesystem::path& dragFolder, std::string extension,
                                   RowWriter write, WriteFailed failed) {
  std::vector<int> rows;
  for (const QModelIndex& index : indexes)
    if (index.isValid()) rows.push_back(index.row());
  // A selection of cells names a row once per column. unique drops only neighbouring duplicates,
  // so it needs the sort: 3, 1, 3 becomes 1, 3.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return new PromisedFilesMimeData(
      newDragFolder(dragFolder), [rows, extension = std::move(extension), write = std::move(write),
                                  failed = std::move(failed)](const auto& folder) {
        std::vector<std::string> names;
        if (rows.empty()) return names;
        const auto file = qp::manager::uniqueFileName(folder, "Untitled", extension);
        if (write(file, rows))
          names.push_back(file.filename().string());
        else if (failed)
          failed(file);
        return names;
      });
}
