#include "messages.h"

#include "broadcast.h"

#include <QCoreApplication>
#include <QLocale>

namespace Discovery {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Discovery", text);
}

} // namespace

QString sendMessage(const SendOutcome &outcome)
{
    if (outcome.noInterface) {
        const QString none = tr("no network interface is up, connected and has an IPv4 address");
        if (!outcome.fallbackError.isEmpty())
            return tr("Cannot send the discovery request: %1 (%2)").arg(none, outcome.fallbackError);
        return none.left(1).toUpper() + none.mid(1);
    }
    if (outcome.failures.isEmpty())
        return QString();
    if (outcome.failures.size() == outcome.copies)
        return tr("Cannot send the discovery request: %1").arg(shortList(outcome.failures));
    return tr("Cannot send the discovery request through %1").arg(shortList(outcome.failures));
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

QString noAnswerMessage(quint16 port, const QString &firewall)
{
    // What the window can tell: the request went out and nothing came back.
    // Whether a firewall drops the answers it cannot see without root, so
    // it names the usual cause, and the firewall it knows runs, without
    // claiming it.
    if (!firewall.isEmpty())
        return tr("No switch answered; %1, the firewall on this computer, may be dropping the answers to UDP port %2")
            .arg(firewall)
            .arg(port);
    return tr("No switch answered; a firewall may be dropping the answers to UDP port %1").arg(port);
}

QString waitingMessage()
{
    return tr("Waiting for another search on this computer to finish");
}

QString otherListenersMessage(quint16 port, int count, const QStringList &who)
{
    const QString known = who.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(who.join(QStringLiteral("; ")));
    if (count == 1)
        return tr("Another program on this computer is listening on UDP port %1%2; some answers may go to it").arg(port).arg(known);
    return tr("%1 other programs on this computer are listening on UDP port %2%3; some answers may go to them")
        .arg(count)
        .arg(port)
        .arg(known);
}

QString shortList(const QStringList &items, int shown)
{
    if (items.size() <= shown + 1)
        return items.join(QStringLiteral(", "));
    return tr("%1 and %2 more").arg(items.mid(0, shown).join(QStringLiteral(", "))).arg(items.size() - shown);
}

} // namespace Discovery
