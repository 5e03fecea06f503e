/*
 * Presents the controller's tree to Qt views and passes renames, drags and drops on to the
 * controller. Each valid index carries its node's pointer and the invalid index stands for the
 * root, so nodeAt and indexOf translate both ways without a copy of the tree. A change of the tree
 * must therefore be followed by reload, which makes views give up their old indexes. A drag starts
 * in mimeData, which records the nodes with the controller; canDropMimeData then has the
 * controller judge a target, and dropMimeData lets it carry out the move.
 */
#include "manager/app/ui/source_list_model.h"

#include <QMimeData>

#include "manager/app/ui/promised_files_mime_data.h"

using qp::manager::nodeName;
using qp::manager::simpleData;
using qp::manager::TreeNode;

SourceListModel::SourceListModel(qp::manager::MyController& controller,
                                 std::filesystem::path dragFolder, QObject* parent)
    : QAbstractItemModel(parent), controller_(controller), dragFolder_(std::move(dragFolder)) {}

TreeNode* SourceListModel::nodeAt(const QModelIndex& index) const {
  if (!index.isValid()) return &controller_.treeData();
  return static_cast<TreeNode*>(index.internalPointer());
}

QModelIndex SourceListModel::indexOf(TreeNode* node) const {
  // The root has no parent and thus no row; it maps to the invalid index, the reverse of nodeAt.
  if (!node || !node->nodeParent()) return {};
  auto row = node->nodeParent()->indexOfChild(node);
  return row ? createIndex(*row, 0, node) : QModelIndex();
}

void SourceListModel::reload() {
  // Nothing stands between the two calls because the tree is changed elsewhere. A reset also ends
  // persistent indexes, so a selection to be kept has to be found again through indexOf.
  beginResetModel();
  endResetModel();
}

QModelIndex SourceListModel::index(int row, int column, const QModelIndex& parent) const {
  TreeNode* child = nodeAt(parent)->childAtIndex(row);
  return child && column == 0 ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex SourceListModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  // For a top-level node the parent is the root, which indexOf turns into the invalid index Qt
  // expects there.
  return indexOf(nodeAt(child)->nodeParent());
}

int SourceListModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return nodeAt(parent)->numberOfChildren();
}

int SourceListModel::columnCount(const QModelIndex&) const {
  return 1;
}

bool SourceListModel::hasChildren(const QModelIndex& parent) const {
  TreeNode* node = nodeAt(parent);
  // Goes by kind and not by count, so an empty group still counts as a parent although its
  // rowCount is 0.
  return !parent.isValid() || simpleData(*node).isGroup();
}

QIcon SourceListModel::iconFor(TreeNode& node) const {
  auto& data = simpleData(node);
  // Loaded once per node, when it is first shown.
  if (!data.iconRep()) data.setIconRep(std::string(qp::manager::iconNameFor(node)));
  const QString name = QString::fromStdString(*data.iconRep());
  // Nodes with the same icon name share one QIcon; the node itself stores just the name.
  auto found = icons_.find(name);
  if (found == icons_.end()) found = icons_.insert(name, QIcon(":/icons/" + name + ".svg"));
  return *found;
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  TreeNode* node = nodeAt(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QString::fromStdString(nodeName(node));
    case Qt::DecorationRole:
      return iconFor(*node);
    default:
      return {};
  }
}

bool SourceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::EditRole) return false;
  controller_.setNodeName(nodeAt(index), value.toString().toStdString());
  emit dataChanged(index, index);
  return true;
}

Qt::ItemFlags SourceListModel::flags(const QModelIndex& index) const {
  // The invalid index is the root, so this lets a drop land at the top level.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
  if (simpleData(*nodeAt(index)).isGroup()) flags |= Qt::ItemIsDropEnabled;
  return flags;
}

QStringList SourceListModel::mimeTypes() const {
  return {kSourceListPboardType};
}

QMimeData* SourceListModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<TreeNode*> nodes;
  for (const QModelIndex& index : indexes)
    if (index.isValid() && index.column() == 0) nodes.push_back(nodeAt(index));
  // acceptDrop is given a target and a row but no nodes, so the controller has to know them from
  // here.
  controller_.setDraggedNodes(nodes);
  auto* data = new PromisedFilesMimeData(newDragFolder(dragFolder_),
                                         [controller = &controller_, nodes](const auto& folder) {
                                           return controller->namesOfPromisedFiles(folder, nodes);
                                         });
  // The value stays empty because the drop checks ask only whether the format is present.
  data->setData(kSourceListPboardType, {});
  ownDrag_ = data;
  data->setText(QString::fromStdString(qp::manager::describeNodes(nodes)));
  return data;
}

Qt::DropActions SourceListModel::supportedDragActions() const {
  // Copy and link are offered to targets that take the files; this list itself accepts only moves.
  return Qt::MoveAction | Qt::CopyAction | Qt::LinkAction;
}

Qt::DropActions SourceListModel::supportedDropActions() const {
  return Qt::MoveAction;
}

bool SourceListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                      const QModelIndex& parent) const {
  // Compared by address. The QPointer turns null when the drag's data is deleted, so an earlier
  // drag cannot match.
  const bool ours = data == ownDrag_.data();
  return controller_.validateDrop(nodeAt(parent), row, ours,
                                  data->hasFormat(kSourceListPboardType));
}

bool SourceListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                   int column, const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  controller_.acceptDrop(nodeAt(parent), row, data->hasFormat(kSourceListPboardType));
  // The controller moved the node itself: the view must not remove a source row.
  return false;
}
