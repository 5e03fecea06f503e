/*
 * Checks the binary property-list reader against bytes laid out by hand, so that each marker,
 * width and offset is under the test's control. RawPlist turns a list of encoded objects into a
 * complete file, and the tests open it with BinaryPlist and read objects by their index in that
 * list. The first three tests cover values, texts and references that must decode; the last
 * damages a small valid file in one way per case and expects a FormatError.
 */
#include "agent/archive/binary_plist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qp::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A binary property list assembled from raw object bytes, with every trailer field overridable so
// that a test can lie about exactly one thing.
struct RawPlist {
  std::vector<Bytes> objects;
  std::uint8_t offsetWidth = 1;
  std::uint8_t refWidth = 1;
  std::optional<std::uint64_t> count;
  std::uint64_t top = 0;
  std::optional<std::uint64_t> table;
  std::vector<std::uint64_t> offsetOverride;  // replaces the computed offsets when set

  // Lays out an 8-byte header, the objects, the offset table and a 32-byte trailer: six zero
  // bytes, two widths and three 8-byte numbers. Two objects of two bytes each start at 8 and 10,
  // the table is at 12, and with one-byte offsets the file is 46 bytes long.
  Bytes bytes() const {
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint64_t> offsets;
    for (const Bytes& o : objects) {
      offsets.push_back(out.size());
      out.insert(out.end(), o.begin(), o.end());
    }
    // Changes only what the table says: the objects stay where they were written, and so does the
    // table.
    if (!offsetOverride.empty()) offsets = offsetOverride;
    const std::uint64_t tableAt = out.size();
    for (std::uint64_t off : offsets) put(out, off, offsetWidth);
    out.insert(out.end(), 6, 0);
    out.push_back(offsetWidth);
    out.push_back(refWidth);
    put(out, count.value_or(objects.size()), 8);
    put(out, top, 8);
    put(out, table.value_or(tableAt), 8);
    return out;
  }
  // Writes the low `width` bytes, highest first: 258 gives 01 02 in two bytes but only 02 in one.
  // Width 0 writes nothing; a width above 8 would shift by 64 bits or more, which is undefined.
  static void put(Bytes& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
};

TEST(BinaryPlistTest, DecodesEveryScalarKind) {
  RawPlist raw;
  // For integers and reals the marker's low half is a power of two: 0x13 announces 2^3 = 8 bytes.
  // For a reference it is the length less one, so 0x81 has two bytes: 1 * 256 + 2 = 258.
  raw.objects = {
      {0x10, 0xFF},                                            // 1-byte integers are unsigned
      {0x11, 0x01, 0x00},                                      // 256
      {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},  // 8-byte integers are signed: -2
      {0x22, 0x3F, 0xC0, 0x00, 0x00},                          // float 1.5
      {0x23, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},  // double pi
      {0x33, 0x41, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // date 536870912 s
      {0x09},
      {0x08},
      {0x81, 0x01, 0x02},  // reference 258
  };
  const Bytes bytes = raw.bytes();
  BinaryPlist p(bytes);
  EXPECT_EQ(p.object(0).integer, 255);
  EXPECT_EQ(p.object(1).integer, 256);
  EXPECT_EQ(p.object(2).integer, -2);
  EXPECT_EQ(p.object(3).real, 1.5);
  EXPECT_DOUBLE_EQ(p.object(4).real, 3.141592653589793);
  EXPECT_EQ(p.object(5).kind, BinaryPlist::Kind::DateTime);
  // The leading 0x41C is a biased exponent, 1052 - 1023 = 29, and the fraction is zero, hence
  // exactly 2^29.
  EXPECT_EQ(p.object(5).real, 536870912.0);
  EXPECT_TRUE(p.object(6).boolean);
  EXPECT_FALSE(p.object(7).boolean);
  EXPECT_EQ(p.object(8).uid, 258u);
}

TEST(BinaryPlistTest, DecodesTextsToUtf8) {
  RawPlist raw;
  raw.objects = {
      {0x53, 'a', 'b', 'c'},
      // "é" and U+1F600 as a surrogate pair
      {0x63, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00},
      // a long ASCII text whose length follows the marker
      {0x5F, 0x10, 0x03, 'x', 'y', 'z'},
  };
  const Bytes bytes = raw.bytes();
  BinaryPlist p(bytes);
  EXPECT_EQ(p.text(p.object(0)), "abc");
  // The marker 0x63 counts three UTF-16 units, not characters. D83D and DE00 join as 0x10000 +
  // (0x3D << 10) + 0x200 = 0x1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(p.text(p.object(1)), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(p.text(p.object(2)), "xyz");
}

TEST(BinaryPlistTest, ReadsContainerReferences) {
  RawPlist raw;
  // A dictionary stores its key references before its value references. The array is object 2 and
  // names itself as its second item, which is harmless here because ref() yields an index and the
  // test does not follow it.
  raw.objects = {{0xD1, 0x01, 0x02}, {0x51, 'k'}, {0xA2, 0x01, 0x02}};
  const Bytes bytes = raw.bytes();
  BinaryPlist p(bytes);
  const auto dict = p.object(0);
  ASSERT_EQ(dict.kind, BinaryPlist::Kind::Dict);
  EXPECT_EQ(p.key(dict, 0), 1u);
  EXPECT_EQ(p.value(dict, 0), 2u);
  const auto array = p.object(2);
  EXPECT_EQ(p.ref(array, 1), 2u);
  EXPECT_THROW(p.ref(array, 2), FormatError);
  EXPECT_THROW(p.key(array, 0), FormatError);
}

// Each case breaks one thing; every one must end in a FormatError, either when the reader opens
// the bytes or when it reads object 0 and whatever that object refers to.
TEST(BinaryPlistTest, RefusesMalformedInput) {
  // Returns a fresh valid file each time, so no case sees another's damage: object 0 is an array
  // whose one item is object 1, the text "k".
  auto base = [] {
    RawPlist r;
    r.objects = {{0xA1, 0x01}, {0x51, 'k'}};
    return r;
  };
  struct Case {
    const char* name;
    std::function<Bytes()> make;
  };
  const std::vector<Case> cases = {
      {"too short", [] { return Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}; }},
      {"bad magic",
       [&] {
         Bytes b = base().bytes();
         b[6] = '1';
         return b;
       }},
      {"zero offset width",
       [&] {
         auto r = base();
         r.offsetWidth = 0;
         return r.bytes();
       }},
      {"nine-byte references",
       [&] {
         auto r = base();
         r.refWidth = 9;
         return r.bytes();
       }},
      {"no objects",
       [&] {
         auto r = base();
         r.count = 0;
         return r.bytes();
       }},
      {"too many objects",
       [&] {
         auto r = base();
         r.count = BinaryPlist::kMaxObjects + 1;
         return r.bytes();
       }},
      {"count beyond table",
       [&] {
         auto r = base();
         // A table of 200 one-byte offsets starting at 12 would run far past the 46-byte file.
         r.count = 200;
         return r.bytes();
       }},
      {"top out of range",
       [&] {
         auto r = base();
         r.top = 2;
         return r.bytes();
       }},
      {"table inside header",
       [&] {
         auto r = base();
         r.table = 3;
         return r.bytes();
       }},
      {"table past end",
       [&] {
         auto r = base();
         // The largest 64-bit value: adding the table's two bytes to it wraps round to 1, so a
         // bounds check done by plain addition would accept it.
         r.table = ~0ull;
         return r.bytes();
       }},
      {"offset into header",
       [&] {
         auto r = base();
         r.offsetOverride = {2, 10};
         return r.bytes();
       }},
      {"offset into table",
       [&] {
         auto r = base();
         // Object 0 stays valid while object 1 points at the table's first byte, so a reader that
         // checks offsets on use meets the fault only by following the array's reference.
         r.offsetOverride = {8, 12};
         return r.bytes();
       }},
      {"reference out of range",
       [&] {
         auto r = base();
         r.objects[0] = {0xA1, 0x07};
         return r.bytes();
       }},
      {"array longer than area",
       [&] {
         auto r = base();
         // Announces nine references from offset 9, but the object area ends at 12.
         r.objects[0] = {0xA9, 0x01};
         return r.bytes();
       }},
      {"huge size field",
       [&] {
         auto r = base();
         // The size is 2^63 - 1, still positive as a signed number, so a test for negative sizes
         // does not catch it.
         r.objects[0] = {0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
         return r.bytes();
       }},
      {"size field not an integer",
       [&] {
         auto r = base();
         r.objects[0] = {0x5F, 0x51, 'a'};
         return r.bytes();
       }},
      {"sixteen-byte integer",
       [&] {
         auto r = base();
         r.objects[0] = {0x14, 0};
         return r.bytes();
       }},
      {"unknown marker",
       [&] {
         auto r = base();
         r.objects[0] = {0x70};
         return r.bytes();
       }},
      {"fill byte",
       [&] {
         auto r = base();
         r.objects[0] = {0x0F};
         return r.bytes();
       }},
      {"ASCII above 127",
       [&] {
         auto r = base();
         r.objects[0] = {0x51, 0xC3};
         return r.bytes();
       }},
      {"lone low surrogate",
       [&] {
         auto r = base();
         r.objects[0] = {0x61, 0xDC, 0x00};
         return r.bytes();
       }},
      {"high surrogate at end",
       [&] {
         auto r = base();
         r.objects[0] = {0x61, 0xD8, 0x00};
         return r.bytes();
       }},
      {"nine-byte uid",
       [&] {
         auto r = base();
         r.objects[0] = {0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9};
         return r.bytes();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    // Opening alone may not reach the fault: a bad character can surface in text(), and a bad
    // reference in ref() or in the object() call that follows it.
    EXPECT_THROW(
        {
          BinaryPlist p(bytes);
          const auto o = p.object(0);
          if (o.kind == BinaryPlist::Kind::Text) p.text(o);
          if (o.kind == BinaryPlist::Kind::Array && o.count > 0) p.object(p.ref(o, 0));
        },
        FormatError);
  }
}

}  // namespace
}  // namespace qp::archive
