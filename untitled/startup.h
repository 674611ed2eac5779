#ifndef STARTUP_H
#define STARTUP_H

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// False, having said why on standard error, where the window could not
// open: on Linux without a display, Qt would abort with a hint to reinstall
// the program. A platform other than X11's or Wayland's, chosen by
// QT_QPA_PLATFORM or -platform (offscreen, say), needs none.
inline bool displayAvailable(int argc, char *argv[])
{
#if defined(__linux__)
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0)
        return true;
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(variable);
        if (value && *value)
            return true;
    }
    std::fputs("zelvo-searcher needs a graphical display; DISPLAY and WAYLAND_DISPLAY are not set. "
               "zelvo-scan searches from a terminal.\n",
               stderr);
    return false;
#else
    (void)argc;
    (void)argv;
    return true;
#endif
}

#endif // STARTUP_H
