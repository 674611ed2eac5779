#ifndef SOCKETMARK_H
#define SOCKETMARK_H

#include <QtGlobal>

// Tells our programs' sockets on the port from anyone else's: while one of
// ours has the port bound, it holds a name of the scan lock's family that
// carries the socket's identity (PortListeners::socketIdentity). A process
// name proves nothing (any program may call itself zelvo-scan); holding
// this name is something only a program that knows the lock does.
class SocketMark
{
public:
    SocketMark() = default;
    ~SocketMark();

    SocketMark(const SocketMark &) = delete;
    SocketMark &operator=(const SocketMark &) = delete;

    // Marks the socket known as `socket` (0 clears the mark).
    void set(quint64 socket);
    void clear();

    // Whether a socket known as `socket` is marked, in any process.
    static bool isSet(quint64 socket);

private:
    qintptr handle = -1;
};

#endif // SOCKETMARK_H
