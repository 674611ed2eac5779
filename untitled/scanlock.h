#ifndef SCANLOCK_H
#define SCANLOCK_H

#include <QString>

// One search at a time among our programs on this host (windows and
// zelvo-scan): of the sockets sharing port 6123 the newest gets the unicast
// answers, so a program that binds while another searches takes answers
// that were meant for it. A searching program holds the lock for its
// scan's duration; the system releases it when the process ends, however
// it ends, and nothing is written to disk.
class ScanLock
{
public:
    ScanLock() = default;
    ~ScanLock();

    ScanLock(const ScanLock &) = delete;
    ScanLock &operator=(const ScanLock &) = delete;

    // Takes the lock without waiting; true where this object holds it now.
    // False where another search holds it, or where it cannot be made at
    // all, which error() then tells.
    bool tryLock();
    void unlock();
    // Why the last tryLock() could not make the lock ("Too many open
    // files"); empty where it failed because another search holds it.
    QString error() const { return failure; }

    // Whether a search (in this process or another) holds it now.
    static bool heldElsewhere();
    // Who holds it, "pid 4711, zelvo-scan", where the system tells; empty
    // where it does not (on Windows, or a holder that is no program of ours).
    static QString holder();

    // A name of the lock's family, held until releaseName(): -1 where it is
    // not, with `busy` telling whether someone else holds it. The names die
    // with their process, however it ends (see socketmark.h).
    static qintptr holdName(const QString &suffix, bool *busy, QString *error = nullptr);
    static void releaseName(qintptr handle);

    // How long a search waits for another one, trying again this often: a
    // little longer than a window's search lasts. zelvo-scan may search for
    // an hour, so after that the waiting one goes ahead, and says so.
    static constexpr int MaxWaitMs = 1300;
    static constexpr int RetryMs = 20;

private:
    qintptr handle = -1;
    QString failure;
};

#endif // SCANLOCK_H
