// Windows wide enough for their titles: the window manager draws a title in its own bold font
// beside its buttons and clips what does not fit, and Qt sizes a small dialog by its contents.
#pragma once

class QString;
class QWidget;

namespace qp {

// The width a window needs to show `title` whole in its title bar.
int windowTitleWidth(const QString& title);

// Raises the window's minimum width to that of its title. Call once the title is set.
void fitWindowTitle(QWidget& window);

}  // namespace qp
