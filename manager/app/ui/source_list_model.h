// The source list as a Qt item model over the controller's tree. The tree is the truth: the
// model is reset whenever the controller says the tree changed.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QMimeData>
#include <QPointer>
#include <filesystem>

#include "manager/app/logic/my_controller.h"

inline constexpr const char* kSourceListPboardType = "application/x-quirepad-source-list";

class SourceListModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  SourceListModel(qp::manager::MyController& controller, std::filesystem::path dragFolder,
                  QObject* parent = nullptr);

  qp::manager::TreeNode* nodeAt(const QModelIndex& index) const;
  QModelIndex indexOf(qp::manager::TreeNode* node) const;
  void reload();

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  QIcon iconFor(qp::manager::TreeNode& node) const;

  qp::manager::MyController& controller_;
  std::filesystem::path dragFolder_;
  mutable QHash<QString, QIcon> icons_;
  // The drag this list started last: only it carries nodes of this tree. Another console's drag
  // has the same private type but nodes of another process.
  mutable QPointer<QMimeData> ownDrag_;
};
