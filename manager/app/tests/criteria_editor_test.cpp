/*
 * Checks the criteria editor's rows without any widgets: adding and removing them, which controls
 * a field or operator shows, and how smart lists load into rows and come back as criteria. The
 * editor takes fields and operators by position, so two helpers look the positions up by name in
 * the same tables the program offers. The current time is passed in as a fixed instant and the
 * time zones are fixed offsets, so results do not depend on the machine or the day.
 */
#include "manager/app/logic/criteria_editor.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qp::manager {
namespace {

// A name missing from the table gives fields.size(), one past the last valid index, so a misspelt
// field is not reported here.
std::size_t fieldIndex(std::string_view field) {
  auto fields = smartListFields();
  return static_cast<std::size_t>(std::find(fields.begin(), fields.end(), field) - fields.begin());
}

// Positions hold for one kind only: each kind has its own operator table, so the kind must match
// the row's current field.
std::size_t operatorIndex(FieldKind kind, std::string_view op) {
  auto table = operatorsFor(kind);
  return static_cast<std::size_t>(std::find(table.begin(), table.end(), op) - table.begin());
}

constexpr Instant kNow = 1709645400;  // 2024-03-05 13:30:00 UTC

TEST(CriteriaEditorTest, AlwaysKeepsOneRow) {
  CriteriaEditor editor;
  ASSERT_EQ(editor.rows().size(), 1u);
  EXPECT_FALSE(editor.canRemoveRows());
  EXPECT_FALSE(editor.removeFilterCriterion(0));
  editor.addFilterCriterion();
  EXPECT_TRUE(editor.canRemoveRows());
  // Marks the first row, so that the last check can tell that index 1 was removed and not index 0.
  editor.row(0).value = "top";
  EXPECT_TRUE(editor.removeFilterCriterion(1));
  EXPECT_FALSE(editor.canRemoveRows());
  EXPECT_EQ(editor.rows()[0].value, "top");
}

TEST(CriteriaEditorTest, FieldAndOperatorChangesShowTheControlsTheyNeed) {
  CriteriaEditor editor;
  editor.row(0).value = "12";
  editor.fieldDidChange(0, fieldIndex("colour"), kNow);
  EXPECT_FALSE(editor.rows()[0].valueShown);
  EXPECT_EQ(operatorsFor(FieldKind::OnOff).size(), 2u);
  editor.fieldDidChange(0, fieldIndex("page_count"), kNow);
  EXPECT_TRUE(editor.rows()[0].valueShown);
  EXPECT_EQ(editor.rows()[0].value, "12");  // the old text comes back

  editor.fieldDidChange(0, fieldIndex("job_time_stamp"), kNow);
  EXPECT_TRUE(editor.rows()[0].dateShown);
  EXPECT_FALSE(editor.rows()[0].valueShown);
  // Choosing a time field fills the row's date with the instant passed in, so the picker starts at
  // the current time.
  EXPECT_EQ(editor.rows()[0].date, kNow);
  struct Case {
    std::string_view op;
    bool value, unit, date;
  };
  // "past" needs a number and a unit, named periods such as "today" need no operand, and
  // comparisons need a date.
  const Case cases[] = {{"past", true, true, false},
                        {"today", false, false, false},
                        {"lastYear", false, false, false},
                        {">=", false, false, true},
                        {"=", false, false, true}};
  for (const Case& c : cases) {
    editor.operatorDidChange(0, operatorIndex(FieldKind::TimeStamp, c.op), kNow);
    const CriterionRow& row = editor.rows()[0];
    EXPECT_EQ(row.valueShown, c.value) << c.op;
    EXPECT_EQ(row.unitShown, c.unit) << c.op;
    EXPECT_EQ(row.dateShown, c.date) << c.op;
  }
}

TEST(CriteriaEditorTest, LoadingAdjustsTheRowCountAtTheBottom) {
  FixedOffsetTimeZone zone(3600);
  CriteriaEditor editor;
  // The colour criterion carries its operand inside the operator "= 0", which is why its row,
  // index 1, shows no value field below.
  SmartList three{"Three",
                  "any",
                  {{"billing_id", "contains", "a"}, {"colour", "= 0"}, {"page_count", ">", "2"}}};
  EXPECT_EQ(editor.load(three, zone, kNow), 0);
  EXPECT_EQ(editor.rows().size(), 3u);
  EXPECT_EQ(editor.title, "Three");
  EXPECT_EQ(editor.type, "any");
  EXPECT_FALSE(editor.rows()[1].valueShown);

  SmartList one{"One", "all", {{"login_name", "=", "x"}}};
  EXPECT_EQ(editor.load(one, zone, kNow), 0);
  ASSERT_EQ(editor.rows().size(), 1u);
  EXPECT_EQ(editor.rows()[0].value, "x");

  // A list without criteria keeps the last row as it was and beeps once.
  editor.addFilterCriterion();
  // Two rows exist at this point; the added one at the bottom goes, and the one holding "x" stays.
  SmartList none{"None", "all", {}};
  EXPECT_EQ(editor.load(none, zone, kNow), 1);
  ASSERT_EQ(editor.rows().size(), 1u);
  EXPECT_EQ(editor.rows()[0].value, "x");
}

TEST(CriteriaEditorTest, CriteriaRoundTripWithTheKeysOfTheirKind) {
  FixedOffsetTimeZone zone(0);
  // One criterion for each shape: text, number, on or off, a count with a unit, a named period and
  // a date. The date lies a day before kNow, so a row that kept the current time instead of the
  // loaded date would fail.
  const Criterion cases[] = {
      {"billing_id", "!contains", "O'Brien"},
      {"page_size_width", "<=", "595"},
      {"duplex", "= 1"},
      {"job_time_stamp", "past", "3", "weeks"},
      {"job_time_stamp", "thisMonth"},
      {"job_time_stamp", ">", std::nullopt, std::nullopt, Instant{kNow - 86400}},
  };
  for (const Criterion& c : cases) {
    CriteriaEditor editor;
    // Old text in the row must not reach a criterion that takes no value, such as "= 1" or
    // "thisMonth".
    editor.row(0).value = "leftover";
    editor.load(SmartList{"L", "all", {c}}, zone, kNow);
    ASSERT_EQ(editor.criteria().size(), 1u);
    EXPECT_EQ(editor.criteria()[0], c) << describeForLog(c);
  }
}

TEST(CriteriaEditorTest, YearPeriodsStoreThePickersDateAndTextDatesAreRead) {
  FixedOffsetTimeZone zone(0);
  CriteriaEditor editor;
  editor.fieldDidChange(0, fieldIndex("job_time_stamp"), kNow);
  editor.operatorDidChange(0, operatorIndex(FieldKind::TimeStamp, "lastYear"), kNow);
  using DateOperand = std::optional<std::variant<Instant, std::string>>;
  // "lastYear" stores the row's date although its picker is hidden, while "today", also without a
  // picker, stores none.
  EXPECT_EQ(editor.criteria()[0].date, DateOperand(kNow));
  editor.operatorDidChange(0, operatorIndex(FieldKind::TimeStamp, "today"), kNow);
  EXPECT_EQ(editor.criteria()[0].date, std::nullopt);

  Criterion text{"job_time_stamp", "<"};
  text.date = std::string("2024-03-01");
  editor.load(SmartList{"L", "all", {text}}, zone, kNow);
  // Midnight at offset 0 on 2024-03-01: kNow less four days (345600 s) and 13.5 hours (48600 s).
  EXPECT_EQ(editor.rows()[0].date, 1709251200);
}

}  // namespace
}  // namespace qp::manager
