#ifndef BROADCAST_H
#define BROADCAST_H

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QVector>

class QUdpSocket;

// Who is asked: a limited broadcast leaves only through the interface that
// the routing table picks, so switches on any other attached segment would
// never hear it. The request therefore goes out once through each IPv4
// broadcast interface. No widgets, so that a program without a window can
// ask the same way. What goes wrong is put in words in messages.h.
namespace Discovery {

struct BroadcastInterface
{
    int index;
    QString name;
    QHostAddress address; // its first IPv4 address, the request's source
};

// The interfaces that are up, connected (carrier), broadcast-capable, not
// loopback or point-to-point, and have an IPv4 address.
QVector<BroadcastInterface> broadcastInterfaces();

struct SendOutcome
{
    int copies = 0;          // requests handed to the system
    QStringList failures;    // "eth-b (Operation not permitted)", one per failed copy
    bool noInterface = false; // no broadcast interface: sent through the routing table
    QString fallbackError;   // why that send failed, if it did

    bool sentNone() const { return copies == failures.size() + (fallbackError.isEmpty() ? 0 : 1); }
    // What a user needs to know, or an empty text when every copy went out
    // (the words are in messages.h).
    QString message() const;
};

// Sends the request out of each of `interfaces` to port `port`, or, where
// there is none, once through the routing table.
SendOutcome sendRequest(QUdpSocket &socket, quint16 port, const QVector<BroadcastInterface> &interfaces);

// The platform's way to send one copy of `request` as a limited broadcast
// out of `through` (broadcast_posix.cpp, broadcast_win.cpp); false where
// it failed, the system's error still set. sentThroughAll() undoes what the
// copies left set on the socket.
bool sendThrough(QUdpSocket &socket, const QByteArray &request, quint16 port, const BroadcastInterface &through);
void sentThroughAll(QUdpSocket &socket);

} // namespace Discovery

#endif // BROADCAST_H
