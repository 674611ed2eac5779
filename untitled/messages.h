#ifndef MESSAGES_H
#define MESSAGES_H

#include <QString>
#include <QStringList>
#include <QVector>

namespace PortListeners {
struct Listener;
}

// Every text a user reads about a search that went wrong, in the words both
// the window and zelvo-scan use; here, apart from the sending and reading
// they are about, so that they can be reworded (or translated) in one place.
namespace Discovery {

struct SendOutcome;

// What a user needs to know about sending the request, or an empty text
// when every copy went out.
QString sendMessage(const SendOutcome &outcome);

QString cannotListenMessage(quint16 port, const QString &error);
QString cannotReadMessage(quint16 port, const QString &error); // no thread to read the socket
QString lostMessage(qint64 lost, quint16 port);                // the kernel dropped answers
QString limitMessage(int limit, quint16 port);                 // the list stopped at the limit

// Nobody answered a request that went out: the likeliest cause a user can
// act on; `firewall` names the one known to run here ("ufw"), if any.
QString noAnswerMessage(quint16 port, const QString &firewall = QString());

// Another search of ours holds the port's lock: this one waits its turn.
QString waitingMessage();
// It waited as long as a search lasts and goes ahead; `holder` is
// ScanLock::holder().
QString gaveUpWaitingMessage(const QString &holder);
// The lock could not be made at all (`error`: "Too many open files"): the
// search goes ahead at once.
QString lockFailedMessage(const QString &error);
// Other programs on this host listen on the port and took every answer, or
// may have taken some, as the system ranks their sockets against the
// search's (PortListeners::mayTakeAnswers); at most three owners named.
QString otherListenersMessage(quint16 port, const QVector<PortListeners::Listener> &listeners);
// The port is held by another program alone, so the search listened on a
// port of its own: answers sent to `port` go to `holders`.
QString portHeldMessage(quint16 port, const QVector<PortListeners::Listener> &holders);

// "a, b, c and 198 more": a long list of failures kept readable.
QString shortList(const QStringList &items, int shown = 3);

} // namespace Discovery

#endif // MESSAGES_H
