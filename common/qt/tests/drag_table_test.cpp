/*
 * Checks the table's row runs and block colours through its static functions, and its keys and
 * painting through a shown table. Fixture supplies a table over a model of ten rows and two
 * columns, and RecordingDelegate keeps the row of each delete key it receives. The key tests send
 * real key events, and the painting test reads pixels from a grabbed image.
 */
#include "common/qt/drag_table.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>
#include <QTest>

namespace {

struct RecordingDelegate : DragTableDelegate {
  void deleteKeyPressed(dragTable*, int row) override { rows.push_back(row); }
  std::vector<int> rows;
};

struct Fixture {
  explicit Fixture(dragTable::OtherKeys keys) : table(nullptr, keys), model(10, 2) {
    table.setModel(&model);
    table.resize(300, 400);
    table.show();
  }
  dragTable table;
  QStandardItemModel model;
};

TEST(DragTable, SelectedRowsAreCutIntoRuns) {
  using Runs = std::vector<std::pair<int, int>>;
  // Unsorted input with 3 given twice still yields two clean runs.
  EXPECT_EQ(dragTable::selectedRuns({7, 3, 2, 4, 3}), (Runs{{2, 4}, {7, 7}}));
  EXPECT_EQ(dragTable::selectedRuns({}), Runs{});
  EXPECT_EQ(dragTable::selectedRuns({0}), (Runs{{0, 0}}));
}

TEST(DragTable, GradientColoursFollowTheBaseSaturation) {
  struct Case {
    float saturation, topSaturation, bottomSaturation;
  };
  // 0.03 lies below the 0.04 threshold, so both ends become 0; 0.95 plus 0.12 is held at 1; 0.5
  // moves by 0.12 each way.
  for (const Case& c :
       {Case{0.03f, 0.0f, 0.0f}, Case{0.95f, 0.83f, 1.0f}, Case{0.5f, 0.38f, 0.62f}}) {
    const QColor base = QColor::fromHsvF(0.6f, c.saturation, 0.5f);
    const auto colours = dragTable::selectionColours(base, true);
    EXPECT_NEAR(colours.top.hsvSaturationF(), c.topSaturation, 0.01) << c.saturation;
    EXPECT_NEAR(colours.bottom.hsvSaturationF(), c.bottomSaturation, 0.01) << c.saturation;
    // The base value of 0.5 rises by 0.3 at the top and falls by 0.045 at the bottom.
    EXPECT_NEAR(colours.top.valueF(), 0.8, 0.01);
    EXPECT_NEAR(colours.bottom.valueF(), 0.455, 0.01);
  }
  const auto unfocused = dragTable::selectionColours(QColor::fromHsvF(0.6f, 0.9f, 0.8f), false);
  for (const QColor& colour : {unfocused.base, unfocused.top, unfocused.bottom})
    EXPECT_EQ(colour.red(), colour.green()) << "unfocused selections are grey";
}

TEST(DragTable, DeleteKeysGoToTheDelegateWithTheSelectedRow) {
  for (auto keys : {dragTable::OtherKeys::PassOn, dragTable::OtherKeys::Drop}) {
    Fixture f(keys);
    RecordingDelegate delegate;
    f.table.setDeleteDelegate(&delegate);
    QTest::keyClick(&f.table, Qt::Key_Delete);  // nothing selected
    f.table.selectRow(4);
    QTest::keyClick(&f.table, Qt::Key_Backspace);
    EXPECT_EQ(delegate.rows, (std::vector<int>{-1, 4}));
  }
}

TEST(DragTable, OtherKeysArePassedOnOrDroppedByVariant) {
  Fixture console(dragTable::OtherKeys::PassOn);
  console.table.setFocus();
  console.table.selectRow(1);
  QTest::keyClick(&console.table, Qt::Key_Down);
  // The base class handled the key and moved the selection down from row 1.
  EXPECT_EQ(console.table.selectedRow(), 2);

  Fixture agent(dragTable::OtherKeys::Drop);
  agent.table.selectRow(1);
  QTest::keyClick(&agent.table, Qt::Key_Down);
  QTest::keyClick(&agent.table, Qt::Key_Delete);  // no delegate: dropped as well
  EXPECT_EQ(agent.table.selectedRow(), 1);
  EXPECT_EQ(agent.model.rowCount(), 10);
}

TEST(DragTable, PaintsSelectionBlocksBehindTheCells) {
  Fixture f(dragTable::OtherKeys::PassOn);
  // In the view's default mode each selectRow call would replace the row selected before it.
  f.table.setSelectionMode(QAbstractItemView::MultiSelection);
  for (int row : {2, 3, 4, 7}) f.table.selectRow(row);
  const QImage image = f.table.viewport()->grab().toImage();
  // Blocks span the viewport's full width, so a point near the right edge is inside them.
  const int x = f.table.viewport()->width() - 2;
  // Five pixels down is below the one-pixel strip, in the gradient. Rows 0 and 5 are unselected
  // and must show the same background.
  auto rowMiddle = [&](int row) { return f.table.rowViewportPosition(row) + 5; };
  const QColor background = image.pixelColor(x, rowMiddle(0));
  EXPECT_NE(image.pixelColor(x, rowMiddle(3)), background);
  EXPECT_NE(image.pixelColor(x, rowMiddle(7)), background);
  EXPECT_EQ(image.pixelColor(x, rowMiddle(5)), background);
}

}  // namespace
