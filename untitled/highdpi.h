#ifndef HIGHDPI_H
#define HIGHDPI_H

#include <QCoreApplication>

// The window's sizes are device-independent pixels: 800 wide on any screen.
// Qt 6 always scales them to the screen's density; Qt 5 does so only when
// asked, before the application object exists. The one place where the two
// toolkits need different code.
inline void enableHighDpiScaling()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps); // a sharp icon at 2x
#endif
}

#endif // HIGHDPI_H
