#include "agent/filter/filter_line.h"

#include <gtest/gtest.h>

namespace qp::filter {
namespace {

using Kind = FilterLine::Kind;

struct Case {
  std::string line;
  Kind kind;
  std::size_t byteCount = 0;
  bool hasJob = false;
  std::int32_t jobId = 0;
  std::string printer = "";
};

TEST(FilterLineTest, ParsesCommandsNumbersAndPrinterNames) {
  const std::vector<Case> cases = {
      {"addJob 512", Kind::AddJob, 512},
      {"addJob size=77 bytes", Kind::AddJob, 77},  // the first digits anywhere count
      {"addJob 65536", Kind::AddJob, kMaxJobBytes},
      {"addJob 65537", Kind::JobTooLarge},
      {"addJob 1048576", Kind::JobTooLarge},
      {"addJob 99999999999999999999999999", Kind::JobTooLarge},  // overflows any integer
      {"jobStatus 42 Office", Kind::JobStatus, 0, true, 42, "Office"},
      {"jobStatus 42", Kind::JobStatus, 0, true, 42, ""},             // no printer name
      {"jobStatus 42 ", Kind::JobStatus, 0, true, 42, ""},            // the blank alone
      {"jobStatus 42Office", Kind::JobStatus, 0, true, 42, "ffice"},  // one character skipped
      {"jobStatus 42  Two Blanks", Kind::JobStatus, 0, true, 42, " Two Blanks"},
      {"jobStatus 42\xC3\xA9Office", Kind::JobStatus, 0, true, 42, "Office"},  // a whole character
      {"jobStatus 007 Lab", Kind::JobStatus, 0, true, 7, "Lab"},
      {"jobStatus 2147483647 P", Kind::JobStatus, 0, true, 2147483647, "P"},
      {"jobStatus id=5 Lab", Kind::JobStatus, 0, true, 5, "Lab"},
      {"printedJob 9 Lab Printer", Kind::PrintedJob, 0, true, 9, "Lab Printer"},
      {"printedJob none", Kind::PrintedJob},  // still closes, hands nothing on
      {"removeJob 9 Lab", Kind::RemoveJob},
      {"removeJob ", Kind::RemoveJob},
      {std::string("jobStatus 3 a\0b", 15), Kind::JobStatus, 0, true, 3, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const FilterLine l = parseFilterLine(c.line);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.byteCount, c.byteCount);
    EXPECT_EQ(l.hasJob, c.hasJob);
    EXPECT_EQ(l.jobId, c.jobId);
    EXPECT_EQ(l.printer, c.printer);
  }
}

TEST(FilterLineTest, MalformedLinesLeaveTheConnectionIdle) {
  const std::vector<std::string> lines = {
      "",
      "addJob ",
      "addJob 0",
      "addJob none",
      "jobStatus ",
      "jobStatus Office",
      "jobStatus 2147483648 Office",  // does not fit a job id
      "addJob5",                      // no blank after the word
      "AddJob 5",                     // case matters
      " jobStatus 1 P",               // the word must start the line
      "status 1 P",
      "jobStatus 1 \xFF",              // not UTF-8
      "jobStatus 1 \xC0\xAF",          // overlong
      "jobStatus 1 \xED\xA0\x80",      // a surrogate
      "jobStatus 1 \xF4\x90\x80\x80",  // past U+10FFFF
      "jobStatus 1 \xE2\x82",          // cut short
      "jobStatus \xD9\xA4\xD9\xA2 P",  // digits of another script are not numbers here
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parseFilterLine(line).kind, Kind::Idle);
  }
}

TEST(FilterLineTest, StatusReplyIsSignedDecimalAndCrLf) {
  EXPECT_EQ(statusReply(-1), "-1\r\n");
  EXPECT_EQ(statusReply(3), "3\r\n");
}

}  // namespace
}  // namespace qp::filter
