#include "portlisteners.h"

#include <QHash>
#include <QLocale>

namespace PortListeners {

bool Binding::isSpecific() const
{
    return !address.isNull() && !address.isEqual(QHostAddress::AnyIPv4) && !address.isEqual(QHostAddress::AnyIPv6);
}

bool Binding::isBoundToOneOf(const QList<QHostAddress> &addresses) const
{
    for (const QHostAddress &each : addresses)
        if (each.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    return false;
}

QVector<Listener> mayTakeAnswers(const QVector<Listener> &atBind, const QVector<Listener> &atEnd)
{
    QVector<Listener> suspects;
    for (const Listener &listener : atEnd) {
        if (listener.takes == Takes::None)
            continue;
        bool before = false;
        for (const Listener &earlier : atBind)
            before = before || earlier.socket == listener.socket;
        // One of ours that was there before the bind is an idle window or a
        // search that was waited for: it shares the port as this one does,
        // and the newer socket is this one.
        if (listener.takes == Takes::Every || !before || !listener.ours)
            suspects << listener;
    }
    return suspects;
}

QStringList described(const QVector<Listener> &listeners, int *rest, int shown)
{
    // One entry per process, in the order found; a process with many
    // sockets is named once, with their number.
    QVector<qint64> order;
    QHash<qint64, int> sockets;
    QHash<qint64, QString> programs;
    int unnamed = 0;
    for (const Listener &listener : listeners) {
        if (listener.pid < 0) {
            ++unnamed;
            continue;
        }
        if (!sockets.contains(listener.pid)) {
            if (order.size() == shown) {
                ++unnamed;
                continue;
            }
            order << listener.pid;
            programs.insert(listener.pid, listener.program);
        }
        ++sockets[listener.pid];
    }
    QStringList who;
    for (const qint64 pid : qAsConst(order)) {
        QString entry = programs.value(pid).isEmpty() ? QStringLiteral("pid %1").arg(pid)
                                                      : QStringLiteral("pid %1, %2").arg(pid).arg(programs.value(pid));
        if (sockets.value(pid) > 1)
            entry += QStringLiteral(": %1 sockets").arg(QLocale().toString(sockets.value(pid)));
        who << entry;
    }
    if (rest)
        *rest = unnamed;
    return who;
}

} // namespace PortListeners
