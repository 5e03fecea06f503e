#include "agent/archive/keyed_archive.h"

#include <gtest/gtest.h>

#include <random>

#include "agent/archive/tests/archive_writer.h"
#include "testing/heap_in_use.h"

namespace qp::archive {
namespace {

using testing::ArchiveWriter;
using Uid = ArchiveWriter::Uid;
using Bytes = std::vector<std::uint8_t>;

// The archive a filter sends for one job, with every admitted kind of value in it.
Bytes fullJob() {
  ArchiveWriter w;
  const Uid nested = w.dictionary({{w.text("inner"), w.text("value")}});
  const Uid job = w.dictionary(
      {
          {w.text("cups_job_id"), w.integer(42)},
          {w.text("device_name"), w.mutableText("Office")},
          {w.text("document_name"), w.text("R\xC3\xA9sum\xC3\xA9.pdf")},
          {w.text("job_time_stamp"), w.date(787000000.5)},
          {w.text("colour"), w.boolean(true)},
          {w.text("page_size_width"), w.real(595.25)},
          {w.text("extra"), nested},
      },
      true);
  const Uid root =
      w.dictionary({{w.text("jobDict"), job}, {w.text("other"), w.text("kept")}}, true);
  return w.finish(root);
}

TEST(KeyedArchiveTest, DecodesEveryAdmittedKind) {
  const Bytes bytes = fullJob();
  const DecodeResult r = decodeJobArchive(bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  const Dictionary expected = {
      {"jobDict",
       Dictionary{
           {"cups_job_id", 42},
           {"device_name", "Office"},
           {"document_name", "R\xC3\xA9sum\xC3\xA9.pdf"},
           {"job_time_stamp", Date{787000000.5}},
           {"colour", true},
           {"page_size_width", 595.25},
           {"extra", Dictionary{{"inner", "value"}}},
       }},
      {"other", "kept"},
  };
  EXPECT_EQ(*r.root, expected);
}

TEST(KeyedArchiveTest, SharedObjectsAreDecodedWhereverTheyAppear) {
  ArchiveWriter w;
  const Uid shared = w.text("same");
  const Uid job = w.dictionary({{w.text("a"), shared}, {w.text("b"), shared}});
  const Bytes bytes = w.finish(w.dictionary({{w.text("jobDict"), job}}));
  const DecodeResult r = decodeJobArchive(bytes);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.root->at("jobDict"), Value(Dictionary{{"a", "same"}, {"b", "same"}}));
}

// Graphs that a well-behaved writer never produces, or that hold what the agent does not accept.
TEST(KeyedArchiveTest, RefusesGraphsOutsideTheAdmittedKinds) {
  struct Case {
    const char* name;
    std::function<Bytes()> make;
    const char* reason;  // part of the logged error
  };
  const std::vector<Case> cases = {
      {"array root",
       [] {
         ArchiveWriter w;
         return w.finish(w.rawArray({w.text("x")}));
       },
       "not allowed"},
      {"archived array root",
       [] {
         ArchiveWriter w;
         return w.finish(w.instance("NSArray"));
       },
       "class NSArray is not allowed"},
      {"text root",
       [] {
         ArchiveWriter w;
         return w.finish(w.text("x"));
       },
       "not a dictionary"},
      {"data value",
       [] {
         ArchiveWriter w;
         const Uid job = w.dictionary({{w.text("k"), w.data("\x01\x02")}});
         return w.finish(w.dictionary({{w.text("jobDict"), job}}));
       },
       "not allowed"},
      {"other class value",
       [] {
         ArchiveWriter w;
         const Uid job = w.dictionary({{w.text("k"), w.instance("NSURL")}});
         return w.finish(w.dictionary({{w.text("jobDict"), job}}));
       },
       "class NSURL is not allowed"},
      {"no jobDict",
       [] {
         ArchiveWriter w;
         return w.finish(w.dictionary({{w.text("x"), w.text("y")}}));
       },
       "jobDict"},
      {"jobDict not a dictionary",
       [] {
         ArchiveWriter w;
         return w.finish(w.dictionary({{w.text("jobDict"), w.text("y")}}));
       },
       "jobDict"},
      {"reference out of range",
       [] {
         ArchiveWriter w;
         const Uid job = w.dictionary({{w.text("k"), 999}});
         return w.finish(w.dictionary({{w.text("jobDict"), job}}));
       },
       "out of range"},
      {"root out of range",
       [] {
         ArchiveWriter w;
         return w.finish(77);
       },
       "out of range"},
      {"nil value",
       [] {
         ArchiveWriter w;
         const Uid job = w.dictionary({{w.text("k"), 0}});
         return w.finish(w.dictionary({{w.text("jobDict"), job}}));
       },
       "nil"},
      {"date out of range",
       [] {
         ArchiveWriter w;
         const Uid job = w.dictionary({{w.text("t"), w.date(1e300)}});
         return w.finish(w.dictionary({{w.text("jobDict"), job}}));
       },
       "date out of range"},
      {"key not a text",
       [] {
         ArchiveWriter w;
         const Uid job = w.dictionary({{w.integer(1), w.text("v")}});
         return w.finish(w.dictionary({{w.text("jobDict"), job}}));
       },
       "key is not a text"},
      {"cycle",
       [] {
         ArchiveWriter w;
         const Uid job = w.reserve();
         w.fillDictionary(job, {{w.text("self"), job}});
         return w.finish(w.dictionary({{w.text("jobDict"), job}}));
       },
       "cycle"},
      {"deep nesting",
       [] {
         ArchiveWriter w;
         Uid inner = w.text("bottom");
         for (int i = 0; i < 40; ++i) inner = w.dictionary({{w.text("d"), inner}});
         return w.finish(w.dictionary({{w.text("jobDict"), inner}}));
       },
       "nested too deeply"},
      {"exponential sharing",
       [] {
         // Each level refers twice to the one below: 2^30 values if nothing stopped it.
         ArchiveWriter w;
         Uid level = w.text("leaf");
         for (int i = 0; i < 30; ++i)
           level = w.dictionary({{w.text("a"), level}, {w.text("b"), level}});
         return w.finish(w.dictionary({{w.text("jobDict"), level}}));
       },
       "too many objects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    const DecodeResult r = decodeJobArchive(bytes);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
  }
}

// A few kilobytes that share one object many times over decode to some 32 KiB at most, or are
// refused: an archive of 32 KB, one text of 30,000 bytes shared by 130 keys, was 3.9 MB once
// decoded. What a decoded archive holds, heldBytes() counts rather more than less.
TEST(KeyedArchiveTest, SharingCannotMakeADecodedArchiveLarge) {
  struct Case {
    const char* name;
    int entries;
    std::string shared;   // the text every entry holds; none: a number
    const char* refusal;  // part of the logged error; none: decoded
  } cases[] = {
      {"a number shared by 126 keys", 126, "", nullptr},
      {"a number shared by 127 keys", 127, "", "too many objects"},
      {"120 bytes shared by 126 keys", 126, std::string(120, 'x'), nullptr},
      {"130 bytes shared by 126 keys", 126, std::string(130, 'x'), "too much text"},
      // 120 code units of UTF-16, three bytes each in UTF-8.
      {"120 CJK characters shared by 126 keys", 126,
       [] {
         std::string cjk;
         for (int i = 0; i < 120; ++i) cjk += "\xE6\xBC\xA2";
         return cjk;
       }(),
       "too much text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveWriter w;
    const Uid value = c.shared.empty() ? w.integer(1) : w.text(c.shared);
    std::vector<std::pair<Uid, Uid>> entries;
    for (int i = 0; i < c.entries; ++i)
      entries.emplace_back(w.text("k" + std::to_string(i)), value);
    const Bytes bytes = w.finish(w.dictionary({{w.text("jobDict"), w.dictionary(entries)}}));
    ASSERT_LT(bytes.size(), 4096u);

    const std::size_t before = ::qp::testing::heapInUse();
    const DecodeResult r = decodeJobArchive(bytes);
    const std::size_t held = ::qp::testing::heapInUse() - before;
    if (c.refusal) {
      EXPECT_NE(r.error.find(c.refusal), std::string::npos) << r.error;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_LE(held, 36u * 1024);
    EXPECT_GE(heldBytes(*r.root), held);
  }
}

TEST(KeyedArchiveTest, LimitsAreTheCallers) {
  const Bytes bytes = fullJob();
  DecodeLimits tight;
  tight.maxTextBytes = 10;
  EXPECT_NE(decodeJobArchive(bytes, tight).error.find("too much text"), std::string::npos);
  tight = {};
  tight.maxDepth = 1;  // the nested dictionary sits at depth 2
  EXPECT_FALSE(decodeJobArchive(bytes, tight).ok());
}

// Truncation at every length, every single-byte change at every position and random garbage: the
// reader may refuse or accept, but must neither crash nor read outside the buffer (the sanitizer
// build runs this too). Each input is copied to a buffer of its own exact size for that reason.
TEST(KeyedArchiveTest, SurvivesDamagedAndRandomBytes) {
  const Bytes good = fullJob();
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(decodeJobArchive(cut).ok()) << "prefix of " << n << " bytes";
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (std::uint8_t v : {0x00, 0x01, 0x0F, 0x7F, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] = v;
      decodeJobArchive(bad);
    }
  }
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    Bytes garbage(rng() % 256);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(rng());
    if (round % 2 == 0 && garbage.size() >= 8) std::copy_n("bplist00", 8, garbage.begin());
    EXPECT_FALSE(decodeJobArchive(garbage).ok());
  }
}

}  // namespace
}  // namespace qp::archive
