/*
 * Runs the PPD text edits on strings in memory and checks both what each call reports and the text
 * it leaves, since the edit functions change their argument in place. Three tables cover disabling
 * foreign prefilters, routing a remote printer's filters and undoing; one parameterized body per
 * table runs its rows. Two plain tests cover repeated calls and the appended lines. The inputs are
 * joined from shared fragments whose line ends matter, because the edits look for literal text
 * around line ends.
 */
#include "tools/ppd/ppd_edits.h"

#include <gtest/gtest.h>

#include <string>

namespace qp::ppd {
namespace {

// Two whole lines, so that what a row adds starts on the third. Routing depends on this: a topmost
// filter line on the second line gives NoLineAbove, on the third it is routed.
const std::string kHead = "*PPD-Adobe: \"4.3\"\n*NickName: \"Test\"\n";
// Each line carries its line end in front and the last has none behind. Appended to kHead, which
// already ends with a line end, this leaves an empty line before the marker.
const std::string kAdded =
    "\n*% K7 Added\n*cupsPreFilter: \"application/vnd.cups-postscript 0 qpfilter\""
    "\n*cupsPreFilter: \"application/vnd.apple-postscript 0 qpfilter\""
    "\n*cupsPreFilter: \"application/pdf 0 qpfilter\"";

// The name becomes part of the GoogleTest test name, so it must be unique within its table and
// hold no blanks or punctuation.
struct ForeignCase {
  const char* name;
  std::string ppd;
  bool disabled;
  std::string lineAfterMarker;  // the line that must follow "*% K7 Disabled\n*% " when disabled
};

class ForeignPrefilter : public testing::TestWithParam<ForeignCase> {};

// A disabled line stays in the file behind "*% ", which makes it a PPD comment, and this is what
// lets undoEdits bring it back.
TEST_P(ForeignPrefilter, OnlyACostZeroApplicationPrefilterOfAnotherProgramIsCommentedOut) {
  const ForeignCase& c = GetParam();
  std::string ppd = c.ppd;
  const PrefilterEdits edits = editPrefilters(ppd);
  EXPECT_EQ(edits.disabledForeign, c.disabled);
  if (c.disabled) {
    // The leading line end demands that the marker starts a line of its own.
    const std::string marked = "\n*% K7 Disabled\n*% " + c.lineAfterMarker;
    EXPECT_NE(ppd.find(marked), std::string::npos) << ppd;
    // Nothing but the marker was inserted before the appended lines.
    std::string expected = c.ppd;
    // The expected text is built from the input, so lineAfterMarker must occur there: otherwise
    // find returns npos and insert throws. The first occurrence is taken, so the text must not
    // also stand earlier in the input.
    expected.insert(c.ppd.find(c.lineAfterMarker), "*% K7 Disabled\n*% ");
    // Only the front is compared, because the same call may also append the tools' own lines at
    // the end; PrefilterLines checks those exactly.
    EXPECT_EQ(ppd.substr(0, expected.size()), expected);
  } else {
    EXPECT_EQ(ppd.find("K7 Disabled"), std::string::npos) << ppd;
  }
}

// Has no line end, so that a row can add LF or CR LF and still use it as lineAfterMarker.
const std::string kPdfVendor = "*cupsPreFilter: \"application/pdf 0 vendorfilter\"";

// A match needs a line end right before the keyword, then the cost 0 and a closing quote on the
// same line, where the UTF-8 line separator also ends a line. The name after the cost decides the
// rest: "qpfilter2" begins with qpfilter and is spared, while "0 qpfilter 0 other" is disabled,
// because its second cost is followed by another name.
INSTANTIATE_TEST_SUITE_P(
    Table, ForeignPrefilter,
    testing::Values(
        ForeignCase{"CostZero", kHead + kPdfVendor + "\n", true, kPdfVendor},
        ForeignCase{"CostZeroCrLf", "*PPD-Adobe: \"4.3\"\r\n" + kPdfVendor + "\r\n", true,
                    kPdfVendor},
        ForeignCase{"CostHundred", kHead + "*cupsPreFilter: \"application/pdf 100 vendorfilter\"\n",
                    false, ""},
        ForeignCase{"OnTheFirstLine", kPdfVendor + "\n" + kHead, false, ""},
        ForeignCase{"LeadingBlanks", kHead + "  " + kPdfVendor + "\n", false, ""},
        ForeignCase{"NoClosingQuoteOnItsLine",
                    kHead + "*cupsPreFilter: \"application/pdf 0 vendorfilter\n\"\n", false, ""},
        ForeignCase{"QuoteOnlyBeforeTheCost",
                    kHead + "*cupsPreFilter: \"application/pdf\" 0 vendorfilter\n", false, ""},
        ForeignCase{"LineSeparatorBeforeTheQuote",
                    kHead + "*cupsPreFilter: \"application/pdf 0 vendor\xE2\x80\xA8\"\n", false,
                    ""},
        ForeignCase{"NotAnApplicationType", kHead + "*cupsPreFilter: \"image/png 0 vendor\"\n",
                    false, ""},
        ForeignCase{"OwnFilterIsNeverDisabled",
                    kHead + "*cupsPreFilter: \"application/vnd.cups-postscript 0 qpfilter\"\n",
                    false, ""},
        ForeignCase{"ProgramStartingWithOwnName",
                    kHead + "*cupsPreFilter: \"application/pdf 0 qpfilter2\"\n", false, ""},
        ForeignCase{"SecondCostOnTheLine",
                    kHead + "*cupsPreFilter: \"application/x 0 qpfilter 0 other\"\n", true,
                    "*cupsPreFilter: \"application/x 0 qpfilter 0 other\""},
        ForeignCase{"FirstForeignAfterOwnLine",
                    kHead + "*cupsPreFilter: \"application/pdf 0 qpfilter\"\n" + kPdfVendor +
                        "\n*cupsPreFilter: \"application/postscript 0 second\"\n",
                    true, kPdfVendor}),
    [](const auto& p) { return std::string(p.param.name); });

// A caller that wants all foreign lines disabled has to repeat the call until disabledForeign is
// false.
TEST(ForeignPrefilter, OneLinePerCallSoTwoNeedTwoCalls) {
  std::string ppd = kHead + kPdfVendor + "\n*cupsPreFilter: \"application/postscript 0 b\"\n";
  EXPECT_TRUE(editPrefilters(ppd).disabledForeign);
  EXPECT_EQ(ppd.find("*% K7 Disabled\n*% *cupsPreFilter: \"application/postscript"),
            std::string::npos);
  EXPECT_TRUE(editPrefilters(ppd).disabledForeign);
  EXPECT_NE(ppd.find("*% K7 Disabled\n*% *cupsPreFilter: \"application/postscript"),
            std::string::npos);
  // The third call finds nothing: the first already appended the tools' own lines, and a disabled
  // line no longer has its keyword right after a line end.
  EXPECT_FALSE(editPrefilters(ppd).any());
}

TEST(PrefilterLines, MissingLinesAreAppendedInOrderWithoutAFinalLineEnd) {
  struct Case {
    std::string ppd, expected;
    // In the order of the lines in kAdded: CUPS PostScript, Apple PostScript, PDF.
    std::array<bool, 3> added;
  };
  // In the third case only the PDF line is present, so the expected addition is kAdded cut off
  // before its PDF line, marker included. In the last case nothing is missing and no second marker
  // appears either.
  const Case cases[] = {
      {kHead, kHead + kAdded, {true, true, true}},
      {"*PPD-Adobe: \"4.3\"", "*PPD-Adobe: \"4.3\"" + kAdded, {true, true, true}},
      // A commented-out copy still counts: the test is a plain search.
      {kHead + "*% *cupsPreFilter: \"application/pdf 0 qpfilter\"\n",
       kHead + "*% *cupsPreFilter: \"application/pdf 0 qpfilter\"\n" +
           kAdded.substr(0, kAdded.find("\n*cupsPreFilter: \"application/pdf")),
       {true, true, false}},
      {kHead + kAdded, kHead + kAdded, {false, false, false}},
  };
  for (const Case& c : cases) {
    std::string ppd = c.ppd;
    const PrefilterEdits edits = editPrefilters(ppd);
    EXPECT_EQ(ppd, c.expected);
    EXPECT_EQ(edits.added, c.added) << c.ppd;
    EXPECT_FALSE(edits.disabledForeign);
  }
}

struct RemoteCase {
  const char* name;
  std::string ppd;
  // Routed means that the marker was inserted, even if no filter line was changed; None and
  // NoLineAbove leave the text as it was.
  RemoteEdit result;
  std::string expected;  // the file afterwards
};

class RemotePrinter : public testing::TestWithParam<RemoteCase> {};

// The walk goes upward from the key line and turns "-" into "qpfilter" until a line is no
// pass-through filter. The marker, with an empty line before it, goes above the topmost routed
// line, or directly above the key when the walk stops at once.
TEST_P(RemotePrinter, PassThroughLinesAboveTheKeyAreRoutedUnderAMarker) {
  const RemoteCase& c = GetParam();
  std::string ppd = c.ppd;
  EXPECT_EQ(routeRemoteFilters(ppd), c.result);
  EXPECT_EQ(ppd, c.expected);
}

const std::string kRaw = "*cupsFilter: \"application/vnd.cups-raw 0 -\"\n";
const std::string kPs2 =
    "*cupsFilter2: \"application/vnd.cups-postscript application/postscript 0 -\"\n";
const std::string kKey = "*APRemoteQueueID: \"\"\n*End\n";

// The stopping rows differ from a routable line in one detail each: a CR before the line end,
// another program, or another keyword. AlreadyModified keeps its "-" because the marker alone ends
// the edit, so repeated passes do not stack markers.
INSTANTIATE_TEST_SUITE_P(
    Table, RemotePrinter,
    testing::Values(
        RemoteCase{"TwoFilterLinesIncludingFilter2", kHead + kRaw + kPs2 + kKey, RemoteEdit::Routed,
                   kHead +
                       "\n*% K7 Modified\n*cupsFilter: \"application/vnd.cups-raw 0 qpfilter\"\n"
                       "*cupsFilter2: \"application/vnd.cups-postscript application/postscript 0 "
                       "qpfilter\"\n" +
                       kKey},
        RemoteCase{
            "CostHundredPassThrough", kHead + "*cupsFilter: \"application/pdf 100 -\"\n" + kKey,
            RemoteEdit::Routed,
            kHead + "\n*% K7 Modified\n*cupsFilter: \"application/pdf 100 qpfilter\"\n" + kKey},
        RemoteCase{"CarriageReturnStopsTheWalk",
                   kHead + "*cupsFilter: \"application/pdf 0 -\"\r\n" + kKey, RemoteEdit::Routed,
                   kHead + "*cupsFilter: \"application/pdf 0 -\"\r\n\n*% K7 Modified\n" + kKey},
        RemoteCase{"OtherProgramStopsTheWalk",
                   kHead + "*cupsFilter: \"application/pdf 0 foo\"\n" + kKey, RemoteEdit::Routed,
                   kHead + "*cupsFilter: \"application/pdf 0 foo\"\n\n*% K7 Modified\n" + kKey},
        RemoteCase{"PassThroughEndingWithoutFilterKeyword", kHead + "*Other: \"0 -\"\n" + kKey,
                   RemoteEdit::Routed, kHead + "*Other: \"0 -\"\n\n*% K7 Modified\n" + kKey},
        RemoteCase{"OnlyLinesDirectlyAboveTheKey", kHead + kRaw + "*Other: \"x\"\n" + kKey,
                   RemoteEdit::Routed, kHead + kRaw + "*Other: \"x\"\n\n*% K7 Modified\n" + kKey},
        RemoteCase{"AlreadyModified", kHead + "\n*% K7 Modified\n" + kRaw + kKey, RemoteEdit::None,
                   kHead + "\n*% K7 Modified\n" + kRaw + kKey},
        RemoteCase{"NoKey", kHead + kRaw, RemoteEdit::None, kHead + kRaw},
        RemoteCase{"KeyOnTheSecondLine", "*PPD-Adobe: \"4.3\"\n" + kKey, RemoteEdit::NoLineAbove,
                   "*PPD-Adobe: \"4.3\"\n" + kKey},
        RemoteCase{"TopFilterLineIsTheSecondLine", "*PPD-Adobe: \"4.3\"\n" + kRaw + kKey,
                   RemoteEdit::NoLineAbove, "*PPD-Adobe: \"4.3\"\n" + kRaw + kKey}),
    [](const auto& p) { return std::string(p.param.name); });

struct UndoCase {
  const char* name;
  std::string ppd;
  bool changed;
  std::string expected;
};

class Undo : public testing::TestWithParam<UndoCase> {};

// The undo has no record of earlier edits and goes by the texts alone, so the rows can be written
// by hand instead of being produced by the edit functions.
TEST_P(Undo, TakesTheEditsOutByTheirLiteralTexts) {
  const UndoCase& c = GetParam();
  std::string ppd = c.ppd;
  EXPECT_EQ(undoEdits(ppd), c.changed);
  EXPECT_EQ(ppd, c.expected);
}

// One call restores several disabled lines, although disabling took one call for each. An own
// prefilter line is removed with the line end before it, which is why that row expects kHead
// without its last character, followed by "\n*End\n". Routed lines get their "-" back only between
// the marker and a key below it; with the key above, just the marker line goes.
INSTANTIATE_TEST_SUITE_P(
    Table, Undo,
    testing::Values(
        UndoCase{"NothingToUndo", kHead + kRaw + kKey, false, kHead + kRaw + kKey},
        UndoCase{"BothDisabledLinesInOneRun",
                 kHead + "*% K7 Disabled\n*% " + kPdfVendor + "\n*% K7 Disabled\n*% " +
                     "*cupsPreFilter: \"application/postscript 0 b\"\n",
                 true, kHead + kPdfVendor + "\n*cupsPreFilter: \"application/postscript 0 b\"\n"},
        UndoCase{"OwnLinesGoWhereverTheyStand",
                 kHead + "*cupsPreFilter: \"application/pdf 0 qpfilter\"\n*End\n", true,
                 kHead.substr(0, kHead.size() - 1) + "\n*End\n"},
        UndoCase{"MarkerWithoutRoutedLinesKeepsTheEmptyLine", kHead + "\n*% K7 Modified\n" + kKey,
                 true, kHead + "\n" + kKey},
        UndoCase{"RoutedLinesBelowTheKeyStay",
                 kHead + "\n*% K7 Modified\n*cupsFilter: \"a 0 qpfilter\"\n" + kKey +
                     "*cupsFilter: \"b 0 qpfilter\"\n",
                 true,
                 kHead + "\n*cupsFilter: \"a 0 -\"\n" + kKey + "*cupsFilter: \"b 0 qpfilter\"\n"},
        UndoCase{"KeyAboveTheMarkerOnlyLosesTheMarkerLine",
                 kHead + kKey + "*% K7 Modified\n*cupsFilter: \"a 0 qpfilter\"\n", true,
                 kHead + kKey + "*cupsFilter: \"a 0 qpfilter\"\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qp::ppd
