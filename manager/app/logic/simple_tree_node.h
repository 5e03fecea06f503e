// The source list's nodes: a name, a leaf or group flag, whether a group may be expanded, and
// the icon once it has been looked up. The tree is built from a nested description whose groups
// hold leaves (names) and further groups.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manager/app/logic/tree_node.h"

namespace qp::manager {

class SimpleNodeData final : public TreeNodeData {
 public:
  SimpleNodeData(std::string name, bool isLeaf)
      : name_(std::move(name)), isLeaf_(isLeaf), isExpandable_(!isLeaf) {}
  static std::unique_ptr<SimpleNodeData> leafDataWithName(std::string name) {
    return std::make_unique<SimpleNodeData>(std::move(name), true);
  }
  static std::unique_ptr<SimpleNodeData> groupDataWithName(std::string name) {
    return std::make_unique<SimpleNodeData>(std::move(name), false);
  }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  bool isLeaf() const { return isLeaf_; }
  void setIsLeaf(bool leaf) { isLeaf_ = leaf; }
  bool isGroup() const { return !isLeaf_; }
  bool isExpandable() const { return isExpandable_; }
  void setIsExpandable(bool expandable) { isExpandable_ = expandable; }
  // The icon's resource name, filled in when the node is first displayed.
  const std::optional<std::string>& iconRep() const { return iconRep_; }
  void setIconRep(std::string icon) { iconRep_ = std::move(icon); }

  std::string description() const override { return name_; }
  // Literal, case-sensitive order of the names.
  int compare(const TreeNodeData& other) const override;

 private:
  std::string name_;
  bool isLeaf_;
  bool isExpandable_;
  std::optional<std::string> iconRep_;
};

// A nested group: its name and its entries, each a leaf's name or a group.
struct TreeDescription {
  std::string group;
  std::vector<std::variant<std::string, TreeDescription>> entries;
};

class SimpleTreeNode final : public TreeNode {
 public:
  explicit SimpleTreeNode(std::unique_ptr<SimpleNodeData> data) : TreeNode(std::move(data)) {}
  static std::unique_ptr<SimpleTreeNode> leaf(std::string name) {
    return std::make_unique<SimpleTreeNode>(SimpleNodeData::leafDataWithName(std::move(name)));
  }
  static std::unique_ptr<SimpleTreeNode> treeFromDictionary(const TreeDescription& description);
};

// Only SimpleTreeNodes live in the source list: these read their payload.
SimpleNodeData& simpleData(const TreeNode& node);
const std::string& nodeName(const TreeNode* node);  // "" for none
bool parentIsNamed(const TreeNode* node, std::string_view name);

inline constexpr std::string_view kLogsEntry = "Logs";
inline constexpr std::string_view kBillingIDsEntry = "Billing IDs";

// The fixed entries of the source list: the group "Logs" (its smart lists are added at start)
// and the leaf "Billing IDs".
TreeDescription initInfo();

// The icon a node shows: smart lists, the "Logs" group, anything else.
std::string_view iconNameFor(const TreeNode& node);

}  // namespace qp::manager
