#ifndef ACCESSIBILITY_H
#define ACCESSIBILITY_H

#include <QString>

class QWidget;

// What assistive technology (a screen reader, over AT-SPI or UI Automation)
// is told about the window beyond what Qt tells it by itself.
namespace Accessibility {

// Puts this program's interfaces in place of Qt's own: for the frames
// marked by showAsPane, and for status bars. Qt names a status bar by its
// message alone, so that it has no name while there is none; here it then
// has its accessible name. Call once a QApplication exists, before the
// widgets are made; calling it again does nothing.
void install();

// Shows `frame` as a plain pane whose children are the widgets laid out in
// it, in layout order, instead of as what its own class makes it (an empty
// table that never lists the table laid inside it, say).
void showAsPane(QWidget *frame);

// The device table's accessible description after a scan: how many
// switches answered.
QString answeredText(int count);

} // namespace Accessibility

#endif // ACCESSIBILITY_H
