// Message boxes wide enough to read: Qt sizes a box by its main text, so a short message over
// a long informative text wraps that text into a narrow column, and the title, drawn by the
// window manager in its own font beside its buttons, is clipped.
#pragma once

class QMessageBox;

namespace qp {

// Wide enough for informative lines of about 60 characters (the icon takes its share) and for the
// whole title. Call once the title is set, before the box is shown.
void makeReadable(QMessageBox& box);

}  // namespace qp
