/*
 * Turns a socket's identity into a lock name, held for as long as the mark is set.
 */
#include "socketmark.h"

#include "scanlock.h"

namespace {

QString suffixFor(quint64 socket)
{
    return QStringLiteral(".socket-%1").arg(socket);
}

} // namespace

SocketMark::~SocketMark()
{
    clear();
}

void SocketMark::set(quint64 socket)
{
    clear();
    bool busy = false;
    if (socket != 0)
        handle = ScanLock::holdName(suffixFor(socket), &busy);
}

void SocketMark::clear()
{
    ScanLock::releaseName(handle);
    handle = -1;
}

bool SocketMark::isSet(quint64 socket)
{
    bool busy = false;
    // The probe takes a free name itself, so it must give it back at once.
    ScanLock::releaseName(ScanLock::holdName(suffixFor(socket), &busy));
    return busy;
}
