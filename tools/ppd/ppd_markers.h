// The literal lines that the helper daemon puts into PPDs and that the reset tool takes out again.
// Both tools must agree on them byte for byte: the reset finds the edits by these texts alone.
// Every one is ASCII, so the edits work on a file's raw bytes whatever its character set.
#pragma once

#include <array>
#include <string_view>

namespace qp::ppd {

// Inserted right after the line feed that starts a competing prefilter line, which turns that line
// into a comment below a marker line.
inline constexpr std::string_view kDisabledMarker = "*% K7 Disabled\n*% ";

// The three prefilter lines that route every job through qpfilter: how each is tested for and
// what is appended when it is missing. The first one brings the marker line with it.
struct PrefilterLine {
  std::string_view mimeType;  // for progress messages
  std::string_view line;      // searched for anywhere in the file
  std::string_view appended;  // appended to the end of a file that lacks `line`
};
inline constexpr std::array<PrefilterLine, 3> kPrefilterLines = {{
    {"vnd.cups-postscript", "*cupsPreFilter: \"application/vnd.cups-postscript 0 qpfilter\"",
     "\n*% K7 Added\n*cupsPreFilter: \"application/vnd.cups-postscript 0 qpfilter\""},
    {"vnd.apple-postscript", "*cupsPreFilter: \"application/vnd.apple-postscript 0 qpfilter\"",
     "\n*cupsPreFilter: \"application/vnd.apple-postscript 0 qpfilter\""},
    {"pdf", "*cupsPreFilter: \"application/pdf 0 qpfilter\"",
     "\n*cupsPreFilter: \"application/pdf 0 qpfilter\""},
}};

// A remote printer's PPD: its pass-through filter lines above this key get routed through
// qpfilter, under a marker line.
inline constexpr std::string_view kRemoteQueueKey = "\n*APRemoteQueueID:";
inline constexpr std::string_view kModifiedMarker = "*% K7 Modified";
inline constexpr std::string_view kModifiedMarkerInserted = "\n\n*% K7 Modified";
inline constexpr std::string_view kFilterKeyword = "*cupsFilter";  // also matches *cupsFilter2
inline constexpr std::string_view kPassThroughEnding = "0 -\"";
inline constexpr std::string_view kRoutedEnding = "0 qpfilter\"";

// What the reset tool replaces, in this order (the order matters: removing the added marker line
// leaves the first prefilter line right after a line feed, where the next replacement finds it).
struct Undo {
  std::string_view text;
  std::string_view replacement;
};
inline constexpr std::array<Undo, 5> kUndoReplacements = {{
    {"\n*% K7 Disabled\n*% ", "\n"},
    {"\n*% K7 Added\n", "\n"},
    {"\n*cupsPreFilter: \"application/vnd.cups-postscript 0 qpfilter\"", ""},
    {"\n*cupsPreFilter: \"application/vnd.apple-postscript 0 qpfilter\"", ""},
    {"\n*cupsPreFilter: \"application/pdf 0 qpfilter\"", ""},
}};
inline constexpr std::string_view kModifiedMarkerLine = "*% K7 Modified\n";
inline constexpr std::string_view kRemoteQueueKeyWord = "APRemoteQueueID:";

}  // namespace qp::ppd
