#include "common/sync/sync_text.h"

#include <gtest/gtest.h>

#include "common/sync/sync_protocol.h"

namespace qp::sync {
namespace {

TEST(SyncText, StripsAsciiAndUnicodeSpaceButNothingElse) {
  const struct {
    std::string_view line, stripped;
  } cases[] = {
      {"  get_ids \r\n", "get_ids"},
      {"\t\v\f\r\n", ""},
      {"", ""},
      {"a b", "a b"},  // inner blanks stay
      {"\xC2\xA0"
       "bye"
       "\xE2\x80\xA8",
       "bye"},                         // no-break space, line separator
      {"\xE3\x80\x80x\xC2\x85", "x"},  // ideographic space, next line
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // a multi-byte letter at the end stays
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is no space
  };
  for (const auto& c : cases) EXPECT_EQ(stripLine(c.line), c.stripped) << c.line;
}

TEST(SyncText, RecognisesWellFormedUtf8Only) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"get_ids\n", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // 2-, 3- and 4-byte forms
      {"\x80", false},                                 // lone continuation byte
      {"\xC0\xAF", false},                             // overlong "/"
      {"\xED\xA0\x80", false},                         // surrogate
      {"\xE2\x82", false},                             // cut short
      {"\xF4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(SyncText, EscapesValuesAndIdsAndTurnsThemBack) {
  EXPECT_EQ(escapeRecordValue("a,b=c\nd\re"), "a&#44;b&#61;c d e");
  EXPECT_EQ(escapeListItem("a,b=c"), "a&#44;b&#61;c");
  EXPECT_EQ(unescapeItem("a&#44;b&#61;c"), "a,b=c");
  // "&" is not escaped, so a literal escape sequence in a value cannot survive the trip.
  EXPECT_EQ(unescapeItem(escapeRecordValue("&#44;&#61;")), ",=");
  EXPECT_EQ(unescapeItem(escapeListItem("x&y")), "x&y");
}

TEST(SyncText, EncodesAndDecodesTheIdList) {
  const std::vector<std::string> ids = {"a,b=c", "x", "with blank"};
  EXPECT_EQ(encodeIdList(ids), "a&#44;b&#61;c,x,with blank");
  EXPECT_EQ(decodeIdList(encodeIdList(ids)), ids);
  EXPECT_EQ(encodeIdList({}), "");
  // The empty line stands for one empty ID, which is what the client then stores.
  EXPECT_EQ(decodeIdList(""), std::vector<std::string>{""});
  EXPECT_EQ(decodeIdList("a,,b"), (std::vector<std::string>{"a", "", "b"}));
}

// The walk over the list hands out, one at a time, just what decoding the whole line gives; the
// agent stores the IDs as they come, so a stop asked for midway must hold.
TEST(SyncText, WalksTheIdListItemByItemAsItDecodes) {
  const struct {
    std::string_view line;
    std::vector<std::string> ids;
  } cases[] = {
      {"", {""}},
      {",", {"", ""}},
      {",a,", {"", "a", ""}},
      {"a&#44;b&#61;c,with blank", {"a,b=c", "with blank"}},
      {"&#44;#61;", {",#61;"}},           // each escape decodes once
      {"&#4&#61;4;", {"&#4=4;"}},         // nor does a decoded one make a new escape
      {"&#38;&#44", {"&#38;&#44"}},       // other references and a cut escape stay
      {"&#61;&#44;,&#61;", {"=,", "="}},  // in either order
  };
  for (const auto& c : cases) {
    std::vector<std::string> walked;
    EXPECT_TRUE(forEachListId(c.line, [&](std::string_view id) {
      walked.emplace_back(id);
      return true;
    }));
    EXPECT_EQ(walked, c.ids) << c.line;
    EXPECT_EQ(decodeIdList(c.line), c.ids) << c.line;
  }
  std::vector<std::string> walked;
  EXPECT_FALSE(forEachListId("a,b,c", [&](std::string_view id) {
    walked.emplace_back(id);
    return walked.size() < 2;
  }));
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "b"}));
}

TEST(SyncProtocol, ClassifiesRequestsWithTheirCaseRules) {
  const struct {
    std::string_view line;
    Request request;
  } cases[] = {
      {"put_job", Request::BarePutJob},
      {"put_job page_count=1", Request::PutJob},
      {"put_job x", Request::PutJob},
      {"PUT_JOB page_count=1", Request::Unknown},  // put_job is case-sensitive
      {"Put_job", Request::Unknown},
      {"put_jobs", Request::Unknown},
      {"helo", Request::Helo},
      {"HeLo", Request::Helo},
      {"get_ids_timestamp", Request::GetIdsTimestamp},
      {"GET_IDS_TIMESTAMP", Request::GetIdsTimestamp},
      {"Get_Ids", Request::GetIds},
      {"get_ids now", Request::Unknown},
      {"BYE", Request::Bye},
      {"bYe", Request::Bye},
      {"", Request::Unknown},
      {"hello", Request::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyRequest(c.line), c.request) << c.line;
  EXPECT_EQ(putJobRecord("put_job a=1"), "a=1");
}

}  // namespace
}  // namespace qp::sync
