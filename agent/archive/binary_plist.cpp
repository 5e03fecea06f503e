/*
 * Decodes single objects of a binary property list straight from a borrowed byte buffer. The
 * constructor reads the trailer first, because the widths, object count and table position found
 * there drive each later lookup. An index then goes through the offset table to a marker byte,
 * which object() turns into a small descriptor. The accessors take that descriptor back to fetch
 * references or text, so it must come from the same reader. Malformed input ends in a FormatError
 * rather than a partial result.
 */
#include "agent/archive/binary_plist.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qp::archive {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
constexpr char kMagic[] = "bplist00";

// Being noreturn, it can end a switch case with no break or return after it.
[[noreturn]] void fail(const char* what) {
  throw FormatError(what);
}

// Expects a code point up to 0x10FFFF that is not a surrogate and checks neither; text() sorts
// that out first. U+00E9 takes the second branch and becomes C3 A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

BinaryPlist::BinaryPlist(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
  // The smallest list is 42 bytes: header, a one-byte object, a one-byte offset table and the
  // trailer. Passing this also keeps the subtraction that locates the trailer from wrapping.
  if (bytes_.size() < kHeaderSize + 1 + 1 + kTrailerSize) fail("property list too short");
  if (std::memcmp(bytes_.data(), kMagic, kHeaderSize) != 0) fail("not a binary property list");

  const std::size_t trailer = bytes_.size() - kTrailerSize;
  offsetWidth_ = bytes_[trailer + 6];
  refWidth_ = bytes_[trailer + 7];
  if (offsetWidth_ < 1 || offsetWidth_ > 8 || refWidth_ < 1 || refWidth_ > 8)
    fail("bad integer width in trailer");
  const std::uint64_t count = readUnsigned(trailer + 8, 8);
  const std::uint64_t top = readUnsigned(trailer + 16, 8);
  const std::uint64_t table = readUnsigned(trailer + 24, 8);
  if (count == 0 || count > kMaxObjects) fail("bad object count");
  if (top >= count) fail("top object out of range");
  // The offset table sits between the objects (at least one byte) and the trailer.
  if (table < kHeaderSize + 1 || table > trailer) fail("offset table out of range");
  // Division rounds down, so a partial last entry does not count: 10 bytes at width 4 hold 2
  // entries. It also keeps each table read in checkedOffset() ahead of the trailer.
  if (count > (trailer - table) / offsetWidth_) fail("offset table runs into trailer");
  objectCount_ = static_cast<std::size_t>(count);
  topObject_ = static_cast<std::size_t>(top);
  offsetTable_ = static_cast<std::size_t>(table);
}

std::uint64_t BinaryPlist::readUnsigned(std::size_t offset, std::size_t width) const {
  // The offset is tested first so that the subtraction cannot wrap. Callers keep the width to at
  // most 8; a wider read would shift the leading bytes out.
  if (offset > bytes_.size() || width > bytes_.size() - offset) fail("read past end");
  std::uint64_t v = 0;
  // Big-endian: bytes 01 2C give 300.
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[offset + i];
  return v;
}

std::size_t BinaryPlist::checkedOffset(std::size_t index) const {
  if (index >= objectCount_) fail("object reference out of range");
  const std::uint64_t off = readUnsigned(offsetTable_ + index * offsetWidth_, offsetWidth_);
  if (off < kHeaderSize || off >= offsetTable_) fail("object offset out of range");
  return static_cast<std::size_t>(off);
}

// Scalars return from the first switch with their value. Sized kinds break out of it, and only
// their count and payload position are worked out below; references inside a container are not
// followed.
BinaryPlist::Object BinaryPlist::object(std::size_t index) const {
  const std::size_t off = checkedOffset(index);
  const std::size_t end = offsetTable_;
  const std::uint8_t marker = bytes_[off];
  const unsigned type = marker >> 4;
  const unsigned info = marker & 0x0F;
  // `need` keeps every payload inside the object area.
  auto need = [end](std::size_t at, std::size_t n) {
    if (at > end || n > end - at) fail("object runs past its area");
  };

  Object o;
  switch (type) {
    case 0x0:
      if (info == 0x0) return o;
      if (info == 0x8 || info == 0x9) {
        o.kind = Kind::Bool;
        o.boolean = info == 0x9;
        return o;
      }
      fail("unknown object type");
    case 0x1: {
      if (info > 3) fail("unsupported integer width");
      const std::size_t width = std::size_t{1} << info;
      need(off + 1, width);
      // Nothing is sign-extended here: a single byte FF reads as 255, while eight of them become
      // -1 in the cast.
      const std::uint64_t v = readUnsigned(off + 1, width);
      o.kind = Kind::Integer;
      // Narrow integers are unsigned; the eight-byte form is two's complement.
      o.integer = static_cast<std::int64_t>(v);
      return o;
    }
    case 0x2:
    case 0x3: {
      const bool isDate = type == 0x3;
      // Dates exist only in the eight-byte form, reals in four or eight. Any bit pattern passes,
      // NaN and infinity included, so range checks fall to the caller, as in the archive decoder's
      // date().
      if (isDate ? info != 3 : (info != 2 && info != 3)) fail("unsupported real width");
      const std::size_t width = std::size_t{1} << info;
      need(off + 1, width);
      const std::uint64_t bits = readUnsigned(off + 1, width);
      o.kind = isDate ? Kind::DateTime : Kind::Real;
      o.real = width == 4
                   ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                   : std::bit_cast<double>(bits);
      return o;
    }
    case 0x8: {
      // Unlike integers, the width here is the low nibble plus one, not a power of two: marker
      // 0x81 means two bytes.
      const std::size_t width = info + 1;
      if (width > 8) fail("unsupported reference width");
      need(off + 1, width);
      o.kind = Kind::Uid;
      o.uid = readUnsigned(off + 1, width);
      return o;
    }
    case 0x4:
    case 0x5:
    case 0x6:
    case 0xA:
    case 0xC:
    case 0xD:
      break;
    default:
      fail("unknown object type");
  }

  // Sized objects: the count is in the marker, or in an integer object right after it.
  std::size_t count = info;
  std::size_t start = off + 1;
  if (info == 0x0F) {
    need(start, 1);
    const std::uint8_t sizeMarker = bytes_[start];
    // For example 5F 10 14 is an ASCII text of 20 bytes: 5F defers the count, 10 announces a
    // one-byte integer, 14 is 20, and the payload starts three bytes after the marker.
    if ((sizeMarker >> 4) != 0x1 || (sizeMarker & 0x0F) > 3) fail("bad size field");
    const std::size_t width = std::size_t{1} << (sizeMarker & 0x0F);
    need(start + 1, width);
    const std::uint64_t n = readUnsigned(start + 1, width);
    if (n > end) fail("object runs past its area");  // no payload unit is smaller than a byte
    count = static_cast<std::size_t>(n);
    start += 1 + width;
  }
  // Bytes that one counted item occupies; a dictionary entry needs two references, one for its key
  // and one for its value.
  std::size_t unit = 1;
  switch (type) {
    case 0x4:
      o.kind = Kind::Data;
      break;
    case 0x5:
      o.kind = Kind::Text;
      break;
    case 0x6:
      o.kind = Kind::Text;
      o.utf16 = true;
      unit = 2;
      break;
    case 0xA:
      o.kind = Kind::Array;
      unit = refWidth_;
      break;
    case 0xC:
      o.kind = Kind::Set;
      unit = refWidth_;
      break;
    default:
      o.kind = Kind::Dict;
      unit = 2 * refWidth_;
      break;
  }
  // Dividing avoids overflow in count * unit. The accessors rely on this check when they compute
  // positions from start and count.
  if (start > end || count > (end - start) / unit) fail("object runs past its area");
  o.count = count;
  o.start = start;
  return o;
}

std::size_t BinaryPlist::readRef(std::size_t at) const {
  const std::uint64_t r = readUnsigned(at, refWidth_);
  if (r >= objectCount_) fail("object reference out of range");
  return static_cast<std::size_t>(r);
}

// The bound on i matters because readUnsigned() checks only the whole buffer and would accept
// bytes of a neighbouring object.
std::size_t BinaryPlist::ref(const Object& container, std::size_t i) const {
  if ((container.kind != Kind::Array && container.kind != Kind::Set) || i >= container.count)
    fail("not an element of an array");
  return readRef(container.start + i * refWidth_);
}

std::size_t BinaryPlist::key(const Object& dictionary, std::size_t i) const {
  if (dictionary.kind != Kind::Dict || i >= dictionary.count) fail("not a dictionary key");
  return readRef(dictionary.start + i * refWidth_);
}

// All keys come before all values, hence the skip over count references. With 3 entries of width 1
// starting at 20, keys lie at 20 to 22 and the first value at 23.
std::size_t BinaryPlist::value(const Object& dictionary, std::size_t i) const {
  if (dictionary.kind != Kind::Dict || i >= dictionary.count) fail("not a dictionary value");
  return readRef(dictionary.start + (dictionary.count + i) * refWidth_);
}

std::string BinaryPlist::text(const Object& text) const {
  if (text.kind != Kind::Text) fail("not a text");
  if (!text.utf16) {
    const auto ascii = bytes_.subspan(text.start, text.count);
    if (std::any_of(ascii.begin(), ascii.end(), [](std::uint8_t c) { return c >= 0x80; }))
      fail("ASCII text holds a byte above 127");
    return std::string(ascii.begin(), ascii.end());
  }
  std::string out;
  // Only a first guess: a unit can need three bytes in UTF-8, and the string then grows.
  out.reserve(text.count * 2);
  for (std::size_t i = 0; i < text.count; ++i) {
    const char32_t unit = static_cast<char32_t>(readUnsigned(text.start + 2 * i, 2));
    if (unit >= 0xD800 && unit < 0xDC00) {
      // Checked before reading on, since the next two bytes would belong to something else in the
      // buffer.
      if (i + 1 == text.count) fail("UTF-16 text ends inside a surrogate pair");
      const char32_t low = static_cast<char32_t>(readUnsigned(text.start + 2 * (i + 1), 2));
      if (low < 0xDC00 || low >= 0xE000) fail("UTF-16 text holds an unpaired surrogate");
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment below steps over
      // the low half just consumed.
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      fail("UTF-16 text holds an unpaired surrogate");
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

// Returns false for a non-text instead of failing, so a caller can probe keys of any kind. The
// same name matches in either encoding, as the count is in code units for both.
bool BinaryPlist::textEquals(const Object& text, std::string_view ascii) const {
  if (text.kind != Kind::Text || text.count != ascii.size()) return false;
  for (std::size_t i = 0; i < text.count; ++i) {
    const std::uint64_t unit =
        text.utf16 ? readUnsigned(text.start + 2 * i, 2) : bytes_[text.start + i];
    if (unit != static_cast<unsigned char>(ascii[i])) return false;
  }
  return true;
}

}  // namespace qp::archive
