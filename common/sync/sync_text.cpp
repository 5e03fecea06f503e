/*
 * Checks, trims, splits and escapes the text of protocol lines. One UTF-8 decoder serves both
 * validation and trimming, and one splitter serves both job records and ID lists. Lists are split
 * at the raw separators first and each piece is unescaped afterwards, so a separator inside a
 * value does not cut it in two.
 */
#include "common/sync/sync_text.h"

#include <algorithm>
#include <cstdint>

namespace qp::sync {
namespace {

// Decodes the UTF-8 sequence at `text[i]`; returns its length and sets `code`, or 0 when the bytes
// there are not well-formed.
std::size_t decodeOne(std::string_view text, std::size_t i, std::uint32_t& code) {
  // Through unsigned char, as a plain char may be negative for bytes from 0x80 up.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    // The lead byte gives the top bits and each continuation byte adds six: E2 82 AC goes from 0x2
    // to 0x82 to 0x20AC. `minimum` is the smallest code that needs this length.
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps the loop below inside
  // the text.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, codes above Unicode's range and surrogates. C0 AF, for instance,
  // decodes to 0x2F, which is below the two-byte minimum of 0x80.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool isSpaceOrLineEnd(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void appendReplaced(std::string& out, std::string_view text, std::string_view from,
                    std::string_view to) {
  std::size_t start = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos;
       hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start));
    out.append(to);
    // The search resumes after the match in the source, so replacement text is not searched again.
    start = hit + from.size();
  }
  out.append(text.substr(start));
}

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  appendReplaced(out, text, from, to);
  return out;
}

// The pieces of splitAt(text, separator) handed to `each` in turn, until one call returns false.
template <typename Each>
bool forEachPiece(std::string_view text, char separator, Each&& each) {
  for (std::size_t start = 0;;) {
    const std::size_t hit = text.find(separator, start);
    // At the last piece `hit` is npos, and substr cuts the oversized count down to the rest of the
    // text. For "a," the second round starts at 2, the text's size, and hands over an empty piece.
    if (!each(text.substr(start, hit - start))) return false;
    if (hit == std::string_view::npos) return true;
    start = hit + 1;
  }
}

// unescapeItem into `out`, with `scratch` for the first pass: buffers kept from one item to the
// next cost no allocation per item.
void unescapeInto(std::string& out, std::string& scratch, std::string_view text) {
  // `text` must not point into `scratch`, which is emptied before `text` is read.
  scratch.clear();
  appendReplaced(scratch, text, "&#44;", ",");
  out.clear();
  appendReplaced(out, scratch, "&#61;", "=");
}

}  // namespace

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool isValidUtf8(std::string_view bytes) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = decodeOne(bytes, i, code);
    if (length == 0) return false;
    // A well-formed sequence is at least one byte long, so the loop moves forward.
    i += length;
  }
  return true;
}

std::string_view stripLine(std::string_view line) {
  std::uint32_t code = 0;
  std::size_t begin = 0;
  while (begin < line.size()) {
    const std::size_t length = decodeOne(line, begin, code);
    if (length == 0 || !isSpaceOrLineEnd(code)) break;
    begin += length;
  }
  // Walk back to the start of each trailing character (continuation bytes are 10xxxxxx).
  std::size_t end = line.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = decodeOne(line, start, code);
    // The character must fill the bytes up to `end` exactly. For "a" followed by C2 A0, `start`
    // goes back from 2 to 1, two bytes decode to U+00A0, and `end` drops to 1.
    if (length != end - start || !isSpaceOrLineEnd(code)) break;
    end = start;
  }
  return line.substr(begin, end - begin);
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  forEachPiece(text, separator, [&](std::string_view piece) {
    parts.push_back(piece);
    return true;
  });
  return parts;
}

std::string escapeRecordValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Working byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // above and match none of these cases.
  for (const char c : value) {
    switch (c) {
      case ',':
        out += "&#44;";
        break;
      case '=':
        out += "&#61;";
        break;
      case '\n':
      case '\r':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string escapeListItem(std::string_view id) {
  // The second pass leaves the first one's output alone, as "&#44;" holds no "=": "a,b=c" becomes
  // "a&#44;b=c", then "a&#44;b&#61;c".
  return replaced(replaced(id, ",", "&#44;"), "=", "&#61;");
}

std::string unescapeItem(std::string_view text) {
  std::string out, scratch;
  unescapeInto(out, scratch, text);
  return out;
}

// No IDs and a single empty ID both give an empty line, which decodes to one empty ID.
std::string encodeIdList(const std::vector<std::string>& ids) {
  std::string line;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) line += ',';
    line += escapeListItem(ids[i]);
  }
  return line;
}

bool forEachListId(std::string_view line, const std::function<bool(std::string_view)>& each) {
  std::string id, scratch;
  return forEachPiece(line, ',', [&](std::string_view piece) {
    unescapeInto(id, scratch, piece);
    // `id` is overwritten for the next piece, so a callback that wants to keep the text must copy
    // it.
    return each(id);
  });
}

std::vector<std::string> decodeIdList(std::string_view line) {
  std::vector<std::string> ids;
  forEachListId(line, [&](std::string_view id) {
    // Makes the copy that outlives the shared buffer.
    ids.emplace_back(id);
    return true;
  });
  return ids;
}

}  // namespace qp::sync
