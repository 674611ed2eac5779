#include "broadcast.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace Discovery {

namespace {

bool chooseInterface(QUdpSocket &socket, int index)
{
    // IP_UNICAST_IF takes the index in network byte order; it picks the
    // interface that IPv4 datagrams leave by, a limited broadcast among
    // them, where Windows ignores the packet information's interface.
    const DWORD value = htonl(DWORD(index));
    return ::setsockopt(SOCKET(socket.socketDescriptor()), IPPROTO_IP, IP_UNICAST_IF,
                        reinterpret_cast<const char *>(&value), sizeof value) == 0;
}

} // namespace

bool sendThrough(QUdpSocket &socket, const QByteArray &request, quint16 port, const BroadcastInterface &through)
{
    if (chooseInterface(socket, through.index))
        return socket.writeDatagram(request, QHostAddress(QHostAddress::Broadcast), port) == request.size();
    // Where the option is refused, the packet information, as elsewhere.
    QNetworkDatagram copy(request, QHostAddress(QHostAddress::Broadcast), port);
    copy.setInterfaceIndex(uint(through.index));
    copy.setSender(through.address);
    return socket.writeDatagram(copy) == request.size();
}

void sentThroughAll(QUdpSocket &socket)
{
    chooseInterface(socket, 0); // the routing table's choice again
}

} // namespace Discovery
