#include "mainwindow.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareStartup();
    QApplication application(argc, argv);
    MainWindow window(nullptr);
    window.show();
    return application.exec();
}
