#include "agent/filter/filter_line.h"

#include <limits>

namespace qp::filter {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the UTF-8 sequence that starts with `lead` (1 for anything that is not a lead byte;
// the text is valid UTF-8 by the time this is used).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

struct Number {
  std::uint64_t value = 0;
  bool fits = true;     // false when the digits overflowed `limit`
  std::size_t end = 0;  // offset just past the digits
};

// The first run of decimal digits in `text`, read with overflow checks against `limit`.
std::optional<Number> firstNumber(std::string_view text, std::uint64_t limit) {
  std::size_t i = 0;
  while (i < text.size() && !isDigit(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  Number n;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (n.fits && n.value > (limit - digit) / 10) n.fits = false;
    if (n.fits) n.value = n.value * 10 + digit;
  }
  n.end = i;
  return n;
}

// Job id and printer name: the printer name starts one character after the digits, so the blank
// between them is skipped (and so is whatever else stands there).
bool readJob(std::string_view text, FilterLine& out) {
  const auto n =
      firstNumber(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
  if (!n || !n->fits) return false;
  out.hasJob = true;
  out.jobId = static_cast<std::int32_t>(n->value);
  if (n->end < text.size()) {
    const std::size_t nameStart = n->end + sequenceLength(static_cast<unsigned char>(text[n->end]));
    if (nameStart < text.size()) out.printer = std::string(text.substr(nameStart));
  }
  return true;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (bytes.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

FilterLine parseFilterLine(std::span<const std::uint8_t> line) {
  const std::string_view text(reinterpret_cast<const char*>(line.data()), line.size());
  FilterLine out;
  if (!isValidUtf8(text)) return out;

  if (text.starts_with("addJob ")) {
    const auto n = firstNumber(text, kMaxJobBytes);
    if (n && !n->fits) {
      out.kind = FilterLine::Kind::JobTooLarge;
    } else if (n && n->value > 0) {
      out.kind = FilterLine::Kind::AddJob;
      out.byteCount = static_cast<std::size_t>(n->value);
    }
  } else if (text.starts_with("jobStatus ")) {
    if (readJob(text, out)) out.kind = FilterLine::Kind::JobStatus;
  } else if (text.starts_with("printedJob ")) {
    out.kind = FilterLine::Kind::PrintedJob;
    readJob(text, out);  // without a usable job id the connection still closes
  } else if (text.starts_with("removeJob ")) {
    out.kind = FilterLine::Kind::RemoveJob;
  }
  return out;
}

std::string statusReply(std::int32_t status) {
  return std::to_string(status) + "\r\n";
}

}  // namespace qp::filter
