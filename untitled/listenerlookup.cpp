/*
 * Looks up a port's other listeners on a worker thread and delivers the result through the
 * object's event loop. noteBind() stores the port, own socket and baseline that a later start()
 * works from.
 */
#include "listenerlookup.h"

#include <QMetaObject>

ListenerLookup::ListenerLookup(QObject *parent)
    : QObject(parent)
{
}

ListenerLookup::~ListenerLookup()
{
    cancel = true;
    join();
}

void ListenerLookup::noteBind(quint16 bound, qintptr ownDescriptor)
{
    cancel = true;
    join();
    running = false;
    port = bound;
    self = PortListeners::own(ownDescriptor);
    atBind = PortListeners::others(port, self, PortListeners::Owners::Skip);
}

void ListenerLookup::start(Purpose purpose)
{
    cancel = true;
    // Assigning to a std::thread that is still joinable ends the program, so the previous worker
    // is joined first.
    join();
    cancel = false;
    running = true;
    // A worker that finished earlier may have left its call queued; the new number makes that call
    // return without touching this lookup.
    const int turn = ++generation;
    worker = std::thread([this, turn, purpose] {
        // Only this thread writes `result` until it is joined.
        const QVector<PortListeners::Listener> found = PortListeners::others(port, self, PortListeners::Owners::Find, &cancel);
        result = purpose == Purpose::Holders ? found : PortListeners::mayTakeAnswers(atBind, found);
        if (cancel)
            return;
        QMetaObject::invokeMethod(this, [this, turn] {
            if (turn != generation || !running)
                return; // taken by wait(), or a newer lookup runs
            join();
            running = false;
            emit finished(result);
        }, Qt::QueuedConnection);
    });
}

QVector<PortListeners::Listener> ListenerLookup::wait()
{
    join();
    running = false;
    return result;
}

void ListenerLookup::join()
{
    if (worker.joinable())
        worker.join();
}
