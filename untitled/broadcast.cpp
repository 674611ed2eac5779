#include "broadcast.h"

#include "discovery.h"
#include "interfacename.h"
#include "messages.h"
#include "systemerror.h"

#include <QNetworkInterface>
#include <QUdpSocket>


namespace Discovery {

namespace {

// The system's own words where the toolkit has only a generic "Unable to
// send a message"; the system's error still holds them right after the
// failed call (errno; on Windows WSAGetLastError, Winsock sets no errno).
QString sendError(const QUdpSocket &socket)
{
    const int error = SystemError::lastSocket();
    return error != 0 ? SystemError::text(error) : socket.errorString();
}

} // namespace

QVector<BroadcastInterface> broadcastInterfaces()
{
    QVector<BroadcastInterface> found;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || !(flags & QNetworkInterface::CanBroadcast) || (flags & QNetworkInterface::IsLoopBack)
            || (flags & QNetworkInterface::IsPointToPoint))
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                // Qt reads a Linux name as Latin-1; the system's own bytes are UTF-8.
                const QString name = interfaceName(interface.index());
                found.append({interface.index(), name.isEmpty() ? interface.name() : name, entry.ip()});
                break;
            }
        }
    }
    return found;
}

SendOutcome sendRequest(QUdpSocket &socket, quint16 port, const QVector<BroadcastInterface> &interfaces)
{
    const QByteArray request = Discovery::request();
    const QHostAddress broadcast(QHostAddress::Broadcast);
    SendOutcome outcome;
    if (interfaces.isEmpty()) {
        outcome.noInterface = true;
        outcome.copies = 1;
        SystemError::clearSocket();
        if (socket.writeDatagram(request, broadcast, port) != request.size())
            outcome.fallbackError = sendError(socket);
        return outcome;
    }
    // Each copy from the listening socket itself, so that the answers, sent
    // to the request's source port, come back to it.
    for (const BroadcastInterface &interface : interfaces) {
        ++outcome.copies;
        SystemError::clearSocket();
        if (!sendThrough(socket, request, port, interface))
            outcome.failures << QStringLiteral("%1 (%2)").arg(interface.name, sendError(socket));
    }
    sentThroughAll(socket);
    return outcome;
}

QString SendOutcome::message() const
{
    return sendMessage(*this);
}

} // namespace Discovery
