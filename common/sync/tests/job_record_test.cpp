/*
 * Covers the job record from both ends: column names, encoding, parsing, and a full row sent
 * through both. The parsing table pairs each record with the columns expected, or with nothing
 * when the whole record is refused.
 */
#include "common/sync/job_record.h"

#include <gtest/gtest.h>

#include "common/database/schema.h"

namespace qp::sync {
namespace {

TEST(JobRecord, NamesOnlyTravellingColumnsInTheirCanonicalSpelling) {
  EXPECT_EQ(canonicalJobColumn("page_count"), "page_count");
  EXPECT_EQ(canonicalJobColumn("PAGE_Count"), "page_count");
  EXPECT_EQ(canonicalJobColumn("id"), std::nullopt);
  // Keys are not trimmed, so one trailing blank makes a name unknown.
  EXPECT_EQ(canonicalJobColumn("page_count "), std::nullopt);
  EXPECT_EQ(canonicalJobColumn("page_count;DROP TABLE job"), std::nullopt);
  EXPECT_EQ(canonicalJobColumn(""), std::nullopt);
}

TEST(JobRecord, EncodesARowWithEscapesAndEmptyNulls) {
  // CR and LF each become a blank, so "\r\n" leaves two in the expected text.
  const std::vector<RecordField> row = {
      {"page_count", "3"},
      {"page_size_width", "595.0"},
      {"document_name", "a,b=c\r\nd"},
      {"billing_id", std::nullopt},
  };
  EXPECT_EQ(encodeJobRecord(row),
            "page_count=3,page_size_width=595.0,document_name=a&#44;b&#61;c  d,billing_id=");
}

TEST(JobRecord, ParsesRecordsAsTheServerStoresThem) {
  // In the first case "foo" has no "=" and "colour=a=b" has two, so both are skipped before their
  // keys are looked up. "foo=1" further down is a proper pair, so its unknown key refuses the
  // record, even after a good "page_count=3".
  const struct {
    std::string_view record;
    std::optional<ParsedRecord> columns;
  } cases[] = {
      {"page_count=3,foo,colour=a=b", ParsedRecord{{"page_count", "3"}}},
      {"PAGE_COUNT=3", ParsedRecord{{"page_count", "3"}}},
      {"billing_id=a&#44;b&#61;c", ParsedRecord{{"billing_id", "a,b=c"}}},
      {"media=,duplex=1", ParsedRecord{{"media", ""}, {"duplex", "1"}}},
      {"page_count=1,page_count=2", ParsedRecord{{"page_count", "1"}}},
      {"page_count=3,", ParsedRecord{{"page_count", "3"}}},
      {"job_time_stamp=2015-03-01 10:00:00 +0100",
       ParsedRecord{{"job_time_stamp", "2015-03-01 09:00:00 +0000"}}},
      // Only the exact key is read as a date; other spellings store the text as sent.
      {"JOB_TIME_STAMP=2015-03-01 10:00:00 +0100",
       ParsedRecord{{"job_time_stamp", "2015-03-01 10:00:00 +0100"}}},
      {"job_time_stamp=soon", ParsedRecord{{"job_time_stamp", "soon"}}},
      {"x", std::nullopt},  // no pair at all
      {"", std::nullopt},
      {"a=b=c,d", std::nullopt},
      {"page_count=3,foo=1", std::nullopt},  // an unknown key spoils the record
      {"id=5", std::nullopt},
      {"page_count) VALUES (1);--=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseJobRecord(c.record), c.columns) << c.record;
}

TEST(JobRecord, AFullRowSurvivesTheTrip) {
  std::vector<RecordField> row;
  for (const std::string_view column : db::kJobColumns)
    row.push_back({std::string(column), "v=" + std::string(column) + ",&"});
  // Already in the stored UTC form, so normalising it on arrival gives back the same text and the
  // comparison below holds.
  row[6].value = "2015-03-01 09:00:00 +0000";  // job_time_stamp
  row[16].value = std::nullopt;                // billing_id
  const auto parsed = parseJobRecord(encodeJobRecord(row));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), row.size());
  // Fields come back in the order they were sent, so the two lists can be compared by index; the
  // NULL is expected as an empty text.
  for (std::size_t i = 0; i < row.size(); ++i) {
    EXPECT_EQ((*parsed)[i].first, row[i].column);
    EXPECT_EQ((*parsed)[i].second, row[i].value.value_or(""));
  }
}

}  // namespace
}  // namespace qp::sync
