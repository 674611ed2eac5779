#ifndef PORTLISTENERS_H
#define PORTLISTENERS_H

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

// Who else on this host has a UDP socket on a port, and whether the system
// hands it the unicast answers meant for the searching socket: a socket
// bound more narrowly than that one (to the answers' address, to their
// interface, or IPv4 where that one serves both families) takes every
// answer; one bound the same way races for them.
namespace PortListeners {

// How a socket is bound, as far as the choice of the receiving socket goes.
struct Binding
{
    int family = 2;        // AF_INET (2) or AF_INET6
    bool v6Only = false;   // an IPv6 socket that takes no IPv4
    QHostAddress address = QHostAddress(QHostAddress::AnyIPv4); // any: every address
    int device = 0;        // the interface it is bound to, 0 for none
    bool connected = false; // takes datagrams from one peer only

    // Bound to one address rather than to every one.
    bool isSpecific() const;
    // Bound to one of `addresses` (IPv4-mapped ones count as IPv4).
    bool isBoundToOneOf(const QList<QHostAddress> &addresses) const;
};

enum class Takes { None, Some, Every };

struct Listener
{
    quint64 socket = 0; // the system's identity for the socket
    quint32 uid = quint32(-1); // its owner's user, where the system tells it
    qint64 pid = -1;    // -1 where it cannot be told (another user's process)
    QString program;    // empty where it cannot be told
    Binding binding;
    Takes takes = Takes::Some; // of the answers to the searching socket
    bool ours = false;  // one of our programs' sockets (see socketmark.h)
};

// Whether others() also tells whose each socket is, which can mean a walk
// of the processes; a search's start needs only the sockets, to tell the
// newcomers at its end.
enum class Owners { Find, Skip };

// The searching socket: its identity and binding, taken while it is open,
// so that the lookup may run after it is closed.
struct Own
{
    quint64 socket = 0; // 0: none, every socket on the port is another's
    Binding binding;    // by default an IPv4 socket on every address
};
Own own(qintptr descriptor);

// Every UDP socket, IPv4 or IPv6, bound to `port` on this host except
// `self`, each ranked against it. Owners are looked up only for the sockets
// that take answers, and the walk stops once `cancel` is set.
QVector<Listener> others(quint16 port, const Own &self, Owners owners = Owners::Find,
                         const std::atomic_bool *cancel = nullptr);
inline QVector<Listener> others(quint16 port, qintptr ownDescriptor, Owners owners = Owners::Find)
{
    return others(port, own(ownDescriptor), owners);
}

// How the system ranks `other` against `own` for an IPv4 answer to one of
// `answerAddresses` (this host's own, but loopback), by the platform's rules.
Takes ranked(const Binding &other, const Binding &own, const QList<QHostAddress> &answerAddresses);

// Of the others found at a search's end (with their owners), those that may
// have taken some of its answers (`atBind` needs only the sockets): every
// one that takes every answer, and every one that races for them except a
// socket of ours that was there already (an idle window, a search that was
// waited for): it shares the port the same way, and is the older.
QVector<Listener> mayTakeAnswers(const QVector<Listener> &atBind, const QVector<Listener> &atEnd);

// The owners of `listeners`, at most `shown` of them, for a message:
// "pid 4711, zelvo-scan", "pid 12, flood: 5,000 sockets"; `rest` is the
// number of sockets whose owner is not named.
QStringList described(const QVector<Listener> &listeners, int *rest = nullptr, int shown = 3);

} // namespace PortListeners

#endif // PORTLISTENERS_H
