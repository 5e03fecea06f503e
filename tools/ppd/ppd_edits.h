// The PPD edits of the helper daemon and their undo by the reset tool, as pure functions over a
// file's bytes. They work on raw bytes, never on decoded text: every text they look for or add is
// ASCII, so a file in any character set keeps every other byte as it was and the undo gives the
// original bytes back.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qp::ppd {

// The index of the line feed that starts the first competing prefilter line: a line right after a
// line feed that reads *cupsPreFilter: "application/..., has a cost of 0 (" 0 ") followed by any
// program but qpfilter, and a closing double quote on the same line.
std::optional<std::size_t> findForeignPrefilter(std::string_view ppd);

struct PrefilterEdits {
  bool disabledForeign = false;
  std::array<bool, 3> added{};  // by index into kPrefilterLines
  bool any() const { return disabledForeign || added[0] || added[1] || added[2]; }
};

// Comments out the first competing prefilter line (one per call: a file with several needs
// several calls) and appends each qpfilter prefilter line that the file lacks.
PrefilterEdits editPrefilters(std::string& ppd);

enum class RemoteEdit {
  None,         // no remote-queue key, or the file was routed before
  Routed,       // the marker went in and the pass-through lines above the key now name qpfilter
  NoLineAbove,  // the walk up from the key ran out of lines; the file is left as it was
};

// In a remote printer's PPD, routes the pass-through filter lines directly above the remote-queue
// key through qpfilter and puts an empty line and the modified marker above them.
RemoteEdit routeRemoteFilters(std::string& ppd);

// Takes every edit of the two functions above out again; true when anything changed. The empty
// line above a modified marker stays.
bool undoEdits(std::string& ppd);

}  // namespace qp::ppd
