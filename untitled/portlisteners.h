#ifndef PORTLISTENERS_H
#define PORTLISTENERS_H

#include <QString>
#include <QStringList>
#include <QVector>

// Who else on this host has a UDP socket on a port: of the sockets that
// share port 6123, one bound later than the searching one, or bound more
// narrowly (an IPv4-only socket, or one on a single address), gets the
// unicast answers, so a search that shares the port must say so.
// portlisteners_linux.cpp implements others() from /proc; another platform
// provides a file of its own.
namespace PortListeners {

struct Listener
{
    quint64 socket = 0; // the system's identity for the socket
    qint64 pid = -1;    // -1 where it cannot be told (another user's process)
    QString program;    // empty where it cannot be told
};

// Whether others() also tells whose each socket is, which can mean a walk
// of every process; a search's start needs only the sockets, to tell the
// newcomers at its end.
enum class Owners { Find, Skip };

// Every UDP socket, IPv4 or IPv6, bound to `port` on this host except the
// one open on `ownDescriptor`.
QVector<Listener> others(quint16 port, qintptr ownDescriptor, Owners owners = Owners::Find);

// Whether `listener` belongs to one of our programs (the window, zelvo-scan).
bool isOurs(const Listener &listener);

// Of the others found at a search's end (with their owners), those that may
// have taken some of its answers (`atBind` needs only the sockets): every one bound since the search bound its own, and every
// one not of ours (it may be bound more narrowly). One of ours that was
// there already shares the port the same way, and is the older.
QVector<Listener> mayTakeAnswers(const QVector<Listener> &atBind, const QVector<Listener> &atEnd);

// "pid 4711, zelvo-scan" for each one whose process is known.
QStringList described(const QVector<Listener> &listeners);

} // namespace PortListeners

#endif // PORTLISTENERS_H
