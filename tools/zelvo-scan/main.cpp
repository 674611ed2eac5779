#include "scancommand.h"
#include "terminal.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    // Before the application opens its first descriptor.
    Terminal::guardStandardDescriptors();
    QCoreApplication application(argc, argv);
    return runScanCommand(QCoreApplication::arguments());
}
