// The tree behind the console's source list: nodes that own their children and a payload, with
// the operations the source list needs to move, remove and select entries.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qp::manager {

// The payload of a node. The base orders every payload before any other.
class TreeNodeData {
 public:
  virtual ~TreeNodeData() = default;
  virtual std::string description() const { return {}; }
  // < 0, 0 or > 0 as this payload sorts before, with or after `other`.
  virtual int compare(const TreeNodeData& other) const;
};

class TreeNode {
 public:
  explicit TreeNode(std::unique_ptr<TreeNodeData> data) : data_(std::move(data)) {}
  virtual ~TreeNode() = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;

  static std::unique_ptr<TreeNode> treeNodeWithData(std::unique_ptr<TreeNodeData> data) {
    return std::make_unique<TreeNode>(std::move(data));
  }

  TreeNodeData& nodeData() const { return *data_; }
  void setNodeData(std::unique_ptr<TreeNodeData> data) { data_ = std::move(data); }
  TreeNode* nodeParent() const { return parent_; }

  // Inserts before the child at `index` (clamped to the end) and becomes the parent.
  TreeNode& insertChild(std::unique_ptr<TreeNode> child, int index);
  void insertChildren(std::vector<std::unique_ptr<TreeNode>> children, int index);
  // The child, no longer linked to this node; nothing when it is not a child.
  std::unique_ptr<TreeNode> removeChild(const TreeNode* child);
  std::unique_ptr<TreeNode> removeFromParent();

  std::optional<int> indexOfChild(const TreeNode* child) const;
  int numberOfChildren() const { return static_cast<int>(children_.size()); }
  std::vector<TreeNode*> children() const;
  TreeNode* firstChild() const { return children_.empty() ? nullptr : children_.front().get(); }
  TreeNode* lastChild() const { return children_.empty() ? nullptr : children_.back().get(); }
  TreeNode* childAtIndex(int index) const;

  // True when `node` is this node or one of its ancestors.
  bool isDescendantOfNode(const TreeNode* node) const;
  bool isDescendantOfNodeInArray(std::span<TreeNode* const> nodes) const;
  // Depth below the root: the root's children are at level 0, the root itself at -1.
  int level() const;

  void recursiveSortChildren();
  int compare(const TreeNode& other) const { return data_->compare(other.nodeData()); }
  std::string description() const { return "{" + data_->description() + "}"; }

  // The given nodes that no node met before covers, in the order met; a chain of given parents
  // is climbed to its highest given member.
  static std::vector<TreeNode*> minimumNodeCoverFromNodesInArray(std::vector<TreeNode*> nodes);

 private:
  std::unique_ptr<TreeNodeData> data_;
  TreeNode* parent_ = nullptr;
  std::vector<std::unique_ptr<TreeNode>> children_;
};

// "{a}, {b}" style text of a list of nodes: what a drag offers as plain text.
std::string describeNodes(std::span<TreeNode* const> nodes);

}  // namespace qp::manager
