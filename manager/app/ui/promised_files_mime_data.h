// Files dragged out of the console that are written only when the drop target asks for them:
// the target reads the URL list, the writer puts the files into a fresh folder of the session's
// drag folder, and the target copies them from there.
#pragma once

#include <QMimeData>
#include <QModelIndexList>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class PromisedFilesMimeData : public QMimeData {
  Q_OBJECT

 public:
  // Writes the promised files into the folder and gives their names.
  using Writer = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;

  PromisedFilesMimeData(std::filesystem::path dragFolder, Writer writer);

  // The formats besides the URL list (set with setData before the drag starts).
  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

  // The written files; the writer runs once, on the first request.
  QList<QUrl> promisedUrls() const;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  std::filesystem::path dragFolder_;
  Writer writer_;
  mutable bool written_ = false;
  mutable QList<QUrl> urls_;
};

// Rows dragged out of a table: one file "Untitled.<extension>" (or the first free
// "UntitledN.<extension>") written by `write` with the rows in ascending order. A file that
// cannot be written is not promised; `failed` hears of it.
using RowWriter =
    std::function<bool(const std::filesystem::path& file, const std::vector<int>& rows)>;
using WriteFailed = std::function<void(const std::filesystem::path& file)>;
PromisedFilesMimeData* promiseRows(const QModelIndexList& indexes,
                                   const std::filesystem::path& dragFolder, std::string extension,
                                   RowWriter write, WriteFailed failed);

// A fresh, empty folder below `parent` for one drag.
std::filesystem::path newDragFolder(const std::filesystem::path& parent);
