/*
 * Turns a nested description into the source-list tree and reads the names back from its nodes to
 * order them, test their parents and choose icons.
 */
#include "manager/app/logic/simple_tree_node.h"

namespace qp::manager {

// Data of another kind gives -1, so this node then counts as the smaller.
int SimpleNodeData::compare(const TreeNodeData& other) const {
  const auto* simple = dynamic_cast<const SimpleNodeData*>(&other);
  return simple ? name_.compare(simple->name_) : -1;
}

std::unique_ptr<SimpleTreeNode> SimpleTreeNode::treeFromDictionary(
    const TreeDescription& description) {
  auto node =
      std::make_unique<SimpleTreeNode>(SimpleNodeData::groupDataWithName(description.group));
  // Inserting at the current child count appends, which keeps the description's order at each
  // depth.
  for (const auto& entry : description.entries) {
    if (const auto* group = std::get_if<TreeDescription>(&entry))
      node->insertChild(treeFromDictionary(*group), node->numberOfChildren());
    else
      node->insertChild(leaf(std::get<std::string>(entry)), node->numberOfChildren());
  }
  return node;
}

// The cast is unchecked: the node must carry SimpleNodeData.
SimpleNodeData& simpleData(const TreeNode& node) {
  return static_cast<SimpleNodeData&>(node.nodeData());
}

const std::string& nodeName(const TreeNode* node) {
  // Static, so the reference returned for a null node stays valid.
  static const std::string none;
  return node ? simpleData(*node).name() : none;
}

bool parentIsNamed(const TreeNode* node, std::string_view name) {
  return node && node->nodeParent() && nodeName(node->nodeParent()) == name;
}

// The logs group must come first, because MyController::logsGroup() takes the root's first child.
TreeDescription initInfo() {
  return TreeDescription{
      "", {TreeDescription{std::string(kLogsEntry), {}}, std::string(kBillingIDsEntry)}};
}

std::string_view iconNameFor(const TreeNode& node) {
  // Tested before the name, so a level-1 entry renamed to kLogsEntry keeps its icon.
  if (node.level() == 1) return "smart_list";
  if (nodeName(&node) == kLogsEntry) return "smart_folder";
  return "billing_ids";
}

}  // namespace qp::manager
