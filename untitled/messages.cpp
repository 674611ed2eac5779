/*
 * Turns the outcome of a search into sentences for the user, and neither sends, reads nor shows
 * anything itself. The functions share no state and can be called in any order. Where a result may
 * need no words, an empty text says so, and the caller has to check for it. Nothing is escaped
 * here: MainWindow::report does that to the finished message.
 */
#include "messages.h"

#include "broadcast.h"
#include "portlisteners.h"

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
    // Tested first, because here the failure list does not count: the fallback alone decides. An
    // empty fallbackError means the request did go out.
    if (outcome.noInterface) {
        // Sent through the routing table instead: said only where that failed.
        if (outcome.fallbackError.isEmpty())
            return QString();
        return tr("Cannot send the discovery request: no network interface is up, connected and has an IPv4 address (%1)")
            .arg(outcome.fallbackError);
    }
    if (outcome.failures.isEmpty())
        return QString();
    // As many failures as copies means that nothing went out. With 3 copies, 3 failures read
    // "Cannot send the discovery request: ...", while 1 failure names only what it failed through.
    if (outcome.failures.size() == outcome.copies)
        return tr("Cannot send the discovery request: %1").arg(shortList(outcome.failures));
    return tr("Cannot send the discovery request through %1").arg(shortList(outcome.failures));
}

QString cannotListenMessage(quint16 port, const QString &error)
{
    // The error goes in last, so a percent sign in the system's words is not taken for a
    // placeholder.
    return tr("Cannot listen on UDP port %1: %2").arg(port).arg(error);
}

QString cannotReadMessage(quint16 port, const QString &error)
{
    return tr("Cannot read the answers on UDP port %1: %2").arg(port).arg(error);
}

QString lostMessage(qint64 lost, quint16 port)
{
    // Only the count is grouped by the locale (12,345 in English); a port number is written
    // without separators.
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

QString gaveUpWaitingMessage(const QString &holder)
{
    if (holder.isEmpty())
        return tr("Gave up waiting for another search on this computer; searching all the same");
    return tr("Gave up waiting for another search on this computer (%1); searching all the same").arg(holder);
}

QString lockFailedMessage(const QString &error)
{
    return tr("Cannot tell whether another search runs on this computer: %1").arg(error);
}

namespace {

// " (pid 4711, nc; pid 12, flood: 5,000 sockets and 3 more sockets)", or
// nothing where no owner is known.
QString owners(const QVector<PortListeners::Listener> &listeners)
{
    int rest = 0;
    const QStringList who = PortListeners::described(listeners, &rest);
    if (who.isEmpty())
        return QString();
    QString text = who.join(QStringLiteral("; "));
    // Both values go in with one arg() call, so a "%2" inside a process name stays as it is.
    if (rest > 0)
        text = tr("%1 and %2 more sockets").arg(text, QLocale().toString(rest));
    // The leading space belongs to the result: callers write "%1%2", and the sentence closes up
    // when no owner is known.
    return QStringLiteral(" (%1)").arg(text);
}

} // namespace

QString otherListenersMessage(quint16 port, const QVector<PortListeners::Listener> &listeners)
{
    QVector<PortListeners::Listener> every;
    QVector<PortListeners::Listener> some;
    // Whatever is not Takes::Every counts as taking some. One listener of the first kind and two
    // of the second give two sentences, joined by "; "; no listeners give an empty text.
    for (const PortListeners::Listener &listener : listeners)
        (listener.takes == PortListeners::Takes::Every ? every : some) << listener;
    QStringList sentences;
    if (every.size() == 1)
        sentences << tr("Another program on this computer takes every answer on UDP port %1%2").arg(port).arg(owners(every));
    else if (!every.isEmpty())
        sentences << tr("%1 other sockets on this computer take every answer on UDP port %2%3")
                         .arg(QLocale().toString(every.size()))
                         .arg(port)
                         .arg(owners(every));
    if (some.size() == 1)
        sentences << tr("Another program on this computer is listening on UDP port %1%2; some answers may go to it")
                         .arg(port)
                         .arg(owners(some));
    else if (!some.isEmpty())
        sentences << tr("%1 other sockets on this computer are listening on UDP port %2%3; some answers may go to them")
                         .arg(QLocale().toString(some.size()))
                         .arg(port)
                         .arg(owners(some));
    return sentences.join(QStringLiteral("; "));
}

QString portHeldMessage(quint16 port, const QVector<PortListeners::Listener> &holders)
{
    // One arg(port) fills both places marked %1, which leaves %2 for the owners.
    return tr("Another program on this computer holds UDP port %1%2, so this search listened on a port of its own; "
              "answers sent to port %1 go to that program")
        .arg(port)
        .arg(owners(holders));
}

QString shortList(const QStringList &items, int shown)
{
    // One item over the limit is still written out, since "and 1 more" would save little. With
    // shown = 3, four items appear in full, and five become three "and 2 more".
    if (items.size() <= shown + 1)
        return items.join(QStringLiteral(", "));
    return tr("%1 and %2 more").arg(items.mid(0, shown).join(QStringLiteral(", "))).arg(items.size() - shown);
}

} // namespace Discovery
