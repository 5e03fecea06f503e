#include "tools/ppd/ppd_edits.h"

#include <string.h>

#include "tools/ppd/ppd_markers.h"

namespace qp::ppd {
namespace {

constexpr std::string_view kForeignStart = "\n*cupsPreFilter: \"application/";
constexpr std::string_view kZeroCost = " 0 ";
constexpr std::string_view kOwnProgram = "qpfilter";

// std::string::find looks for the first byte and compares from there; every PPD line starts with
// the "*" that most of these texts start with, so the C library's substring search is much faster.
std::size_t find(std::string_view text, std::string_view part, std::size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, part.data(), part.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data())
            : std::string_view::npos;
}

// Where the line that holds `from` ends. Besides the ASCII line ends, the UTF-8 forms of NEL, LINE
// SEPARATOR and PARAGRAPH SEPARATOR end a line, as they do for the "." of a regular expression.
std::size_t lineEnd(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return i;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
      return i;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9))
      return i;
  }
  return text.size();
}

// Replaces every occurrence of `from` in `text`, scanning left to right without rescanning what was
// put in; true when there was one.
bool replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = find(text, from);
  if (pos == std::string::npos) return false;
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (; pos != std::string::npos; pos = find(text, from, done)) {
    out.append(text, done, pos - done).append(to);
    done = pos + from.size();
  }
  out.append(text, done);
  text = std::move(out);
  return true;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::size_t> findForeignPrefilter(std::string_view ppd) {
  for (std::size_t start = find(ppd, kForeignStart); start != std::string_view::npos;
       start = find(ppd, kForeignStart, start + 1)) {
    const std::size_t body = start + kForeignStart.size();
    const std::string_view line = ppd.substr(body, lineEnd(ppd, body) - body);
    // The closing quote may be any quote after the cost, so the last one on the line serves best.
    const std::size_t lastQuote = line.rfind('"');
    if (lastQuote == std::string_view::npos) continue;
    for (std::size_t cost = line.find(kZeroCost);
         cost != std::string_view::npos && cost + kZeroCost.size() <= lastQuote;
         cost = line.find(kZeroCost, cost + 1)) {
      if (line.substr(cost + kZeroCost.size()).substr(0, kOwnProgram.size()) != kOwnProgram)
        return start;
    }
  }
  return std::nullopt;
}

PrefilterEdits editPrefilters(std::string& ppd) {
  PrefilterEdits edits;
  if (const auto start = findForeignPrefilter(ppd)) {
    ppd.insert(*start + 1, kDisabledMarker);
    edits.disabledForeign = true;
  }
  for (std::size_t i = 0; i < kPrefilterLines.size(); ++i) {
    if (find(ppd, kPrefilterLines[i].line) != std::string::npos) continue;
    ppd.append(kPrefilterLines[i].appended);
    edits.added[i] = true;
  }
  return edits;
}

RemoteEdit routeRemoteFilters(std::string& ppd) {
  const std::size_t key = find(ppd, kRemoteQueueKey);
  if (key == std::string::npos || find(ppd, kModifiedMarker) != std::string::npos)
    return RemoteEdit::None;
  // Walk up over the lines that name a filter and end in the pass-through program; `top` ends as
  // the line feed above the topmost of them.
  std::size_t top = key;
  for (;;) {
    const std::size_t above = top == 0 ? std::string::npos : ppd.rfind('\n', top - 1);
    if (above == std::string::npos) return RemoteEdit::NoLineAbove;
    const std::string_view line(ppd.data() + above, top - above);
    if (line.find(kFilterKeyword) == std::string_view::npos || !endsWith(line, kPassThroughEnding))
      break;
    top = above;
  }
  const std::size_t end = key + kRemoteQueueKey.size();
  std::string routed = ppd.substr(top, end - top);
  replaceAll(routed, kPassThroughEnding, kRoutedEnding);
  ppd.replace(top, end - top, routed);
  ppd.insert(top, kModifiedMarkerInserted);
  return RemoteEdit::Routed;
}

bool undoEdits(std::string& ppd) {
  bool changed = false;
  for (const Undo& undo : kUndoReplacements)
    changed |= replaceAll(ppd, undo.text, undo.replacement);

  const std::size_t marker = find(ppd, kModifiedMarkerLine);
  if (marker == std::string::npos) return changed;
  const std::size_t key = find(ppd, kRemoteQueueKeyWord);
  if (key == std::string::npos || key < marker) {
    // Never the helper's doing: the key is missing or stands above the marker. Take the marker
    // line out and leave every filter line alone.
    ppd.erase(marker, kModifiedMarkerLine.size());
    return true;
  }
  std::string routed = ppd.substr(marker, key - marker);
  replaceAll(routed, kModifiedMarkerLine, "");
  replaceAll(routed, kRoutedEnding, kPassThroughEnding);
  ppd.replace(marker, key - marker, routed);
  return true;
}

}  // namespace qp::ppd
