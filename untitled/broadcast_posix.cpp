#include "broadcast.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace Discovery {

bool sendThrough(QUdpSocket &socket, const QByteArray &request, quint16 port, const BroadcastInterface &through)
{
    // The interface in the packet information (IP_PKTINFO); the socket
    // serves IPv6 too, and the kernel takes the interface from it only
    // together with an IPv4 source.
    QNetworkDatagram copy(request, QHostAddress(QHostAddress::Broadcast), port);
    copy.setInterfaceIndex(uint(through.index));
    copy.setSender(through.address);
    return socket.writeDatagram(copy) == request.size();
}

void sentThroughAll(QUdpSocket &)
{
}

} // namespace Discovery
