#ifndef STARTUP_H
#define STARTUP_H

#include <QCoreApplication>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#endif

// What the program sets up before its application object exists; tests and
// the benchmark that make the window call it too.
inline void prepareStartup()
{
    // The window's sizes are device-independent pixels: 800 wide on any
    // screen. Qt 6 always scales them to the screen's density; Qt 5 does so
    // only when asked, here. The one place where the toolkits need
    // different code.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps); // a sharp icon at 2x
#endif
#if defined(__linux__) && defined(__GLIBC__)
    // A full list is 65,536 rows of small cells. Freed at the next click,
    // glibc's fast bins would keep them and merge them all at once in a
    // later allocation, freezing the window some 90 ms more; without fast
    // bins, freeing merges as it goes.
    mallopt(M_MXFAST, 0);
#endif
}

#endif // STARTUP_H
