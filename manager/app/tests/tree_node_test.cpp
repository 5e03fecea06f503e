/*
 * Exercises the manager's tree of nodes: building it from nested descriptions, inserting and
 * detaching children, finding the topmost nodes of a set, and sorting. Trees come from
 * treeFromDictionary and are owned through root, so raw TreeNode pointers taken from one are good
 * only while their owner lives. Expected orders are compared by name through names().
 */
#include <gtest/gtest.h>

#include "manager/app/logic/simple_tree_node.h"

namespace qp::manager {
namespace {

std::vector<std::string> names(const std::vector<TreeNode*>& nodes) {
  std::vector<std::string> list;
  for (TreeNode* node : nodes) list.push_back(nodeName(node));
  return list;
}

TEST(TreeNodeTest, BuildsTreeFromNestedDescription) {
  auto root = SimpleTreeNode::treeFromDictionary(
      {"Logs", {std::string("Billing IDs"), TreeDescription{"Inner", {std::string("x")}}}});
  ASSERT_EQ(root->numberOfChildren(), 2);
  TreeNode* leaf = root->childAtIndex(0);
  TreeNode* group = root->childAtIndex(1);
  EXPECT_EQ(leaf->nodeParent(), root.get());
  EXPECT_EQ(group->nodeParent(), root.get());
  EXPECT_TRUE(simpleData(*leaf).isLeaf());
  EXPECT_FALSE(simpleData(*leaf).isExpandable());
  EXPECT_TRUE(simpleData(*group).isExpandable());
  EXPECT_TRUE(simpleData(*root).isExpandable());
  // The leaf "x" is two links below root yet reports 1: the root itself is not counted.
  EXPECT_EQ(group->firstChild()->level(), 1);
  EXPECT_EQ(group->description(), "{Inner}");
}

TEST(TreeNodeTest, TheFixedEntriesAreLogsFirstThenBillingIDs) {
  auto root = SimpleTreeNode::treeFromDictionary(initInfo());
  EXPECT_EQ(names(root->children()), (std::vector<std::string>{"Logs", "Billing IDs"}));
  EXPECT_TRUE(simpleData(*root->firstChild()).isGroup());
  // Logs gets a child here so that the icon of a node one level further down can be checked as
  // well.
  root->firstChild()->insertChild(SimpleTreeNode::leaf("Today"), 0);
  EXPECT_EQ(iconNameFor(*root->firstChild()), "smart_folder");
  EXPECT_EQ(iconNameFor(*root->firstChild()->firstChild()), "smart_list");
  EXPECT_EQ(iconNameFor(*root->lastChild()), "billing_ids");
}

TEST(TreeNodeTest, InsertAndRemoveKeepParentLinks) {
  auto root = SimpleTreeNode::treeFromDictionary({"root", {}});
  std::vector<std::unique_ptr<TreeNode>> batch;
  batch.push_back(SimpleTreeNode::leaf("b"));
  batch.push_back(SimpleTreeNode::leaf("c"));
  root->insertChild(SimpleTreeNode::leaf("a"), 0);
  // Index 1 puts the whole batch behind "a", in its own order: a, b, c.
  root->insertChildren(std::move(batch), 1);
  root->insertChild(SimpleTreeNode::leaf("z"), 99);  // past the end: appended
  EXPECT_EQ(names(root->children()), (std::vector<std::string>{"a", "b", "c", "z"}));

  // Same name as a child of root but another node: removal goes by identity, so nothing is taken
  // out and null comes back.
  auto stranger = SimpleTreeNode::leaf("b");
  EXPECT_EQ(root->removeChild(stranger.get()), nullptr);
  EXPECT_EQ(root->numberOfChildren(), 4);

  TreeNode* b = root->childAtIndex(1);
  // The returned pointer now owns the node; it must be kept, or b would dangle in the checks
  // below.
  auto removed = b->removeFromParent();
  EXPECT_EQ(removed.get(), b);
  EXPECT_EQ(b->nodeParent(), nullptr);
  EXPECT_EQ(root->indexOfChild(b), std::nullopt);
  EXPECT_EQ(names(root->children()), (std::vector<std::string>{"a", "c", "z"}));
}

TEST(TreeNodeTest, MinimumCoverKeepsTheHighestGivenNodes) {
  auto root = SimpleTreeNode::treeFromDictionary(
      {"root", {TreeDescription{"g", {std::string("a"), std::string("b")}}, std::string("c")}});
  TreeNode* g = root->firstChild();
  TreeNode* a = g->childAtIndex(0);
  TreeNode* b = g->childAtIndex(1);
  TreeNode* c = root->lastChild();
  struct Case {
    std::vector<TreeNode*> given;
    std::vector<TreeNode*> cover;
  };
  // In {a, g} the parent comes last and still replaces a, so the order given does not matter for
  // that. Nodes with no given ancestor all stay, in the order given: {a, c, b} comes back
  // unchanged.
  const Case cases[] = {
      {{g, a, b}, {g}}, {{a, g}, {g}},  // a chain of given parents climbs to its top
      {{b, a}, {b, a}}, {{a, c, b}, {a, c, b}}, {{}, {}},
  };
  for (const Case& each : cases)
    EXPECT_EQ(TreeNode::minimumNodeCoverFromNodesInArray(each.given), each.cover);
  EXPECT_TRUE(a->isDescendantOfNode(g));
  // A node counts as its own descendant.
  EXPECT_TRUE(a->isDescendantOfNode(a));
  EXPECT_FALSE(g->isDescendantOfNode(a));
  // b is not in the list itself; its parent g is, and that is enough.
  std::vector<TreeNode*> list{c, g};
  EXPECT_TRUE(b->isDescendantOfNodeInArray(list));
}

TEST(TreeNodeTest, SortsChildrenByNameCaseSensitiveAndDeep) {
  auto root = SimpleTreeNode::treeFromDictionary(
      {"root",
       {std::string("b"), TreeDescription{"a", {std::string("y"), std::string("X")}},
        std::string("B")}});
  root->recursiveSortChildren();
  // Capitals sort before small letters, so "B" precedes "a". The group "a" is placed among the
  // leaves by name alone.
  EXPECT_EQ(names(root->children()), (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_EQ(names(root->childAtIndex(1)->children()), (std::vector<std::string>{"X", "y"}));
}

}  // namespace
}  // namespace qp::manager
