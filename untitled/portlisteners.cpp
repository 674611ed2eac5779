#include "portlisteners.h"

namespace PortListeners {

bool isOurs(const Listener &listener)
{
    return listener.program == QLatin1String("zelvo-searcher") || listener.program == QLatin1String("zelvo-scan");
}

QVector<Listener> mayTakeAnswers(const QVector<Listener> &atBind, const QVector<Listener> &atEnd)
{
    QVector<Listener> suspects;
    for (const Listener &listener : atEnd) {
        bool before = false;
        for (const Listener &earlier : atBind)
            before = before || earlier.socket == listener.socket;
        // One of ours that was there before the bind is an idle window or a
        // search that was waited for: it shares the port as this one does,
        // and the newer socket is this one.
        if (!before || !isOurs(listener))
            suspects << listener;
    }
    return suspects;
}

QStringList described(const QVector<Listener> &listeners)
{
    QStringList who;
    for (const Listener &listener : listeners)
        if (listener.pid >= 0)
            who << (listener.program.isEmpty() ? QStringLiteral("pid %1").arg(listener.pid)
                                               : QStringLiteral("pid %1, %2").arg(listener.pid).arg(listener.program));
    return who;
}

} // namespace PortListeners
