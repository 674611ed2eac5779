#ifndef SCANCOMMAND_H
#define SCANCOMMAND_H

#include <QStringList>

// zelvo-scan's exit statuses.
enum ScanStatus {
    SwitchesFound = 0,
    NoneAnswered = 1,
    BadUsage = 2,
    CannotScan = 3,   // cannot listen at all, or send at all
    CannotWrite = 4,  // the list could not be written out
};

// One run of zelvo-scan: reads the options in `arguments` (the program's
// name first), asks, listens, and prints the list to standard output and
// everything else to standard error. A QCoreApplication must exist.
int runScanCommand(const QStringList &arguments);

#endif // SCANCOMMAND_H
