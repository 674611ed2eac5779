#ifndef LISTENERLOOKUP_H
#define LISTENERLOOKUP_H

#include "portlisteners.h"

#include <QObject>

#include <atomic>
#include <thread>

// The other-listener check at a search's end (or the holder of the port),
// off the caller's thread:
// whose a socket is can mean a walk of many processes, which no window may
// wait for. finished() comes on the object's thread, with the sockets that
// may have taken the search's answers and their owners where known.
class ListenerLookup : public QObject
{
    Q_OBJECT

public:
    explicit ListenerLookup(QObject *parent = nullptr);
    ~ListenerLookup() override; // cancels a lookup still running

    // At the bind: the sockets already there (a quick look, no owners).
    void noteBind(quint16 port, qintptr ownDescriptor);
    // What a lookup finds: at a search's end, the sockets that may have
    // taken its answers; at the start of a search from a port of its own,
    // whoever holds the port alone.
    enum class Purpose { Suspects, Holders };
    // While the socket is still open: starts the lookup.
    void start(Purpose purpose = Purpose::Suspects);
    bool isRunning() const { return running; }
    // Waits for the running lookup's result, which finished() then does not
    // bring (for a program with nothing else to do meanwhile).
    QVector<PortListeners::Listener> wait();

signals:
    void finished(const QVector<PortListeners::Listener> &suspects);

private:
    void join();

    quint16 port = 0;
    PortListeners::Own self;
    QVector<PortListeners::Listener> atBind;
    QVector<PortListeners::Listener> result;
    std::thread worker;
    std::atomic_bool cancel{false};
    bool running = false;
    int generation = 0;
};

#endif // LISTENERLOOKUP_H
