#ifndef SCANLOCK_H
#define SCANLOCK_H

#include <QtGlobal>

// One search at a time among our programs on this host (windows and
// zelvo-scan): of the sockets sharing port 6123 the newest gets the unicast
// answers, so a program that binds while another searches takes answers
// that were meant for it. A searching program holds the lock for its
// scan's duration; the system releases it when the process ends, however
// it ends, and nothing is written to disk. scanlock_linux.cpp implements
// it; another platform provides a file of its own.
class ScanLock
{
public:
    ScanLock() = default;
    ~ScanLock();

    ScanLock(const ScanLock &) = delete;
    ScanLock &operator=(const ScanLock &) = delete;

    // Takes the lock without waiting; true where this object holds it now.
    bool tryLock();
    void unlock();
    bool isLocked() const { return handle != -1; }

    // Whether a search (in this process or another) holds it now.
    static bool heldElsewhere();

    // How long a search waits for another one, trying again this often: a
    // little longer than a window's search lasts. zelvo-scan may search for
    // an hour, so after that the waiting one goes ahead (and says, at its
    // end, whether answers may have gone elsewhere).
    static constexpr int MaxWaitMs = 1300;
    static constexpr int RetryMs = 20;

private:
    qintptr handle = -1;
};

#endif // SCANLOCK_H
