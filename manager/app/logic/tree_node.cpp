/*
 * Implements a tree whose nodes own their children and point back to their parent without owning
 * it. Insertion and removal update both directions together, and the rest relies on that: upward
 * walks over the parent links answer ancestry and depth, and the cover function uses them to thin
 * out a list of nodes.
 */
#include "manager/app/logic/tree_node.h"

#include <algorithm>

namespace qp::manager {

int TreeNodeData::compare(const TreeNodeData&) const {
  return -1;
}

TreeNode& TreeNode::insertChild(std::unique_ptr<TreeNode> child, int index) {
  child->parent_ = this;
  index = std::clamp(index, 0, numberOfChildren());
  return **children_.insert(children_.begin() + index, std::move(child));
}

void TreeNode::insertChildren(std::vector<std::unique_ptr<TreeNode>> children, int index) {
  // Stepping the index keeps the given order from any start of 0 or more; past the end, each
  // insertion is clamped to the grown list's end.
  for (auto& child : children) insertChild(std::move(child), index++);
}

std::unique_ptr<TreeNode> TreeNode::removeChild(const TreeNode* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  // Ownership leaves the slot before the erase, which would otherwise destroy the child and its
  // whole subtree.
  std::unique_ptr<TreeNode> removed = std::move(*it);
  children_.erase(it);
  removed->parent_ = nullptr;
  return removed;
}

std::unique_ptr<TreeNode> TreeNode::removeFromParent() {
  // Null for a node without a parent, whose ownership stays where it was.
  return parent_ ? parent_->removeChild(this) : nullptr;
}

std::optional<int> TreeNode::indexOfChild(const TreeNode* child) const {
  for (int i = 0; i < numberOfChildren(); ++i)
    if (children_[static_cast<std::size_t>(i)].get() == child) return i;
  return std::nullopt;
}

std::vector<TreeNode*> TreeNode::children() const {
  std::vector<TreeNode*> list;
  for (const auto& child : children_) list.push_back(child.get());
  return list;
}

TreeNode* TreeNode::childAtIndex(int index) const {
  if (index < 0 || index >= numberOfChildren()) return nullptr;
  return children_[static_cast<std::size_t>(index)].get();
}

bool TreeNode::isDescendantOfNode(const TreeNode* node) const {
  for (const TreeNode* n = this; n; n = n->parent_)
    if (n == node) return true;
  return false;
}

bool TreeNode::isDescendantOfNodeInArray(std::span<TreeNode* const> nodes) const {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const TreeNode* node) { return isDescendantOfNode(node); });
}

int TreeNode::level() const {
  // Counts ancestors less one: a grandchild of the root has two, giving 1.
  int level = -1;
  for (const TreeNode* n = parent_; n; n = n->parent_) ++level;
  return level;
}

void TreeNode::recursiveSortChildren() {
  // Stable, so children that compare equal keep their order.
  std::stable_sort(children_.begin(), children_.end(),
                   [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
  for (auto& child : children_) child->recursiveSortChildren();
}

std::vector<TreeNode*> TreeNode::minimumNodeCoverFromNodesInArray(std::vector<TreeNode*> nodes) {
  std::vector<TreeNode*> cover;
  auto removeFromList = [&](TreeNode* node) {
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
  };
  while (!nodes.empty()) {
    TreeNode* node = nodes.front();
    nodes.erase(nodes.begin());
    // The climb continues only while the direct parent is still in the list. For a child A1, its
    // parent A and an unrelated B, it goes from A1 to A, and the cover becomes A, B.
    while (node->parent_ && std::find(nodes.begin(), nodes.end(), node->parent_) != nodes.end()) {
      removeFromList(node);
      node = node->parent_;
    }
    if (!node->isDescendantOfNodeInArray(cover)) cover.push_back(node);
    // Drops the climbed-to node and any duplicates of it, so none is met again.
    removeFromList(node);
  }
  return cover;
}

std::string describeNodes(std::span<TreeNode* const> nodes) {
  // An empty list gives "()", two nodes "({a}, {b})".
  std::string text = "(";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i) text += ", ";
    text += nodes[i]->description();
  }
  return text + ")";
}

}  // namespace qp::manager
