/*
 * Checks for a display before creating QApplication, which would abort without one, then runs the
 * window.
 */
#include "mainwindow.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    if (!displayAvailable(argc, argv))
        return 1;
    prepareStartup();
    QApplication application(argc, argv);
    MainWindow window(nullptr);
    window.show();
    return application.exec();
}
