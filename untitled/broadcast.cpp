#include "broadcast.h"

#include "discovery.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>

namespace Discovery {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Discovery", text);
}

// The system's own words where the toolkit has only a generic "Unable to
// send a message"; errno still holds them right after the failed call.
QString sendError(const QUdpSocket &socket, int error)
{
    return error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : socket.errorString();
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
                found.append({interface.index(), interface.name(), entry.ip()});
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
        errno = 0;
        if (socket.writeDatagram(request, broadcast, port) != request.size())
            outcome.fallbackError = sendError(socket, errno);
        return outcome;
    }
    for (const BroadcastInterface &interface : interfaces) {
        QNetworkDatagram copy(request, broadcast, port);
        copy.setInterfaceIndex(uint(interface.index));
        // The socket serves IPv6 too; the kernel takes the interface from
        // the packet information only together with an IPv4 source.
        copy.setSender(interface.address);
        ++outcome.copies;
        errno = 0;
        if (socket.writeDatagram(copy) != request.size())
            outcome.failures << QStringLiteral("%1 (%2)").arg(interface.name, sendError(socket, errno));
    }
    return outcome;
}

QString SendOutcome::message() const
{
    if (noInterface) {
        const QString none = tr("no network interface is up, connected and has an IPv4 address");
        if (!fallbackError.isEmpty())
            return tr("Cannot send the discovery request: %1 (%2)").arg(none, fallbackError);
        return none.left(1).toUpper() + none.mid(1);
    }
    if (failures.isEmpty())
        return QString();
    if (failures.size() == copies)
        return tr("Cannot send the discovery request: %1").arg(shortList(failures));
    return tr("Cannot send the discovery request through %1").arg(shortList(failures));
}

QString cannotListenMessage(quint16 port, const QString &error)
{
    return tr("Cannot listen on UDP port %1: %2").arg(port).arg(error);
}

QString cannotReadMessage(quint16 port, const QString &error)
{
    return tr("Cannot read the answers on UDP port %1: %2").arg(port).arg(error);
}

QString lostMessage(qint64 lost, quint16 port)
{
    return tr("%1 answers were lost: they came faster than the system's receive buffer for UDP port %2 could hold, so the list may be incomplete")
        .arg(QLocale().toString(lost))
        .arg(port);
}

QString limitMessage(int limit, quint16 port)
{
    return tr("The list stopped at %1 answers: something may be flooding UDP port %2").arg(QLocale().toString(limit)).arg(port);
}

QString shortList(const QStringList &items, int shown)
{
    if (items.size() <= shown + 1)
        return items.join(QStringLiteral(", "));
    return tr("%1 and %2 more").arg(items.mid(0, shown).join(QStringLiteral(", "))).arg(items.size() - shown);
}

} // namespace Discovery
