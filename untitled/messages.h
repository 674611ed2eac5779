#ifndef MESSAGES_H
#define MESSAGES_H

#include <QString>
#include <QStringList>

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
// Other programs on this host listen on the port and may have taken some
// of the answers; `who` holds "pid 4711, zelvo-scan" for each one known.
QString otherListenersMessage(quint16 port, int count, const QStringList &who);

// "a, b, c and 198 more": a long list of failures kept readable.
QString shortList(const QStringList &items, int shown = 3);

} // namespace Discovery

#endif // MESSAGES_H
