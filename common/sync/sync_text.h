// Text rules shared by both ends of the sync protocol: how a received line is checked and trimmed,
// and how values are escaped so that "," and "=" can separate items and keys.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::sync {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// `line` without the white space and line ends at both of its ends: ASCII blank, tab, LF, VT, FF
// and CR, and the other Unicode space separators and line ends (U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). `line` must be valid UTF-8.
std::string_view stripLine(std::string_view line);

// True when `a` and `b` are equal after folding ASCII letters to lower case (the way the database
// compares column names; the protocol's words are ASCII).
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b);

// The pieces of `text` between every `separator` (one piece more than there are separators).
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// A job-record value for the wire: "," becomes "&#44;", "=" becomes "&#61;", LF and CR become a
// blank. "&" is left alone, so the receiver cannot tell an escaped "," from a literal "&#44;".
std::string escapeRecordValue(std::string_view value);

// A billing ID for the list line: "," becomes "&#44;", then "=" becomes "&#61;".
std::string escapeListItem(std::string_view id);

// The inverse of both escapes: "&#44;" becomes ",", then "&#61;" becomes "=".
std::string unescapeItem(std::string_view text);

// The list line's body (no LF) for `ids`, in the order given.
std::string encodeIdList(const std::vector<std::string>& ids);

// The IDs of a stripped list line: split at every "," and unescaped. An empty line gives one
// empty ID.
std::vector<std::string> decodeIdList(std::string_view line);

// The IDs of decodeIdList(line) handed to `each` one at a time, in order, with none of them kept:
// a whole site's list may be a reply of many megabytes. Each ID lives only until `each` returns.
// Stops at the first `each` that returns false, and returns whether none did.
bool forEachListId(std::string_view line, const std::function<bool(std::string_view)>& each);

}  // namespace qp::sync
