#ifndef SEARCH_H
#define SEARCH_H

#include "broadcast.h"
#include "listenerlookup.h"
#include "replyreceiver.h"
#include "scanlock.h"
#include "socketmark.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QVector>

#include <functional>

class QUdpSocket;

// One search for switches, without widgets, as the window and zelvo-scan
// both run it: waiting for another search of ours to end (the scan lock),
// listening on the port (the bind, the receive buffer, the reading thread),
// asking (the request out of every broadcast interface), taking the
// answers in arrival order, and the end: what the kernel dropped, who else
// listens on the port, the socket closed and the lock given back.
//
// The caller paces it: it decides when a search begins and ends, and takes
// the answers when it likes (on a timer of its own while the receiver is
// busy, otherwise when told that some wait). What a user should know is
// handed to `report`, in the words of messages.h.
class Search
{
public:
    // Room for a burst of thousands of answers; the kernel caps it at
    // net.core.rmem_max (208 KiB on a stock kernel, some 330 answers).
    static constexpr int ReceiveBufferSize = 4 * 1024 * 1024;
    // The receiver is busy (see ReplyReceiver::start) for a search's first
    // second, when a burst of answers comes; the caller ends the search
    // about then, and this only bounds it should the end be late.
    static constexpr int BusyMs = 1200;
    // While the receiver is busy it wakes no one: the caller takes the
    // answers this often.
    static constexpr int TakeIntervalMs = 10;

    // `socket` is the caller's and stays as long as this object; the
    // search binds and closes it. `answersWaiting` runs on the receiver's
    // thread when answers were queued outside the busy time (it should only
    // wake the caller); `report` on the caller's.
    Search(QUdpSocket &socket, quint16 port, std::function<void()> answersWaiting,
           std::function<void(const QString &)> report);
    ~Search();

    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    // The scan lock. takeTurn() takes it, or starts or goes on waiting for
    // it: Go once this search may go ahead, the lock taken, or waited for
    // long enough (a little longer than a window's search lasts; the
    // listeners check at the end says whether answers may have gone
    // elsewhere), or not to be made at all (out of descriptors); begin()
    // then reports which. Otherwise the caller tries again after
    // ScanLock::RetryMs. waitForTurn() does the waiting itself, and says so.
    enum class Turn { Go, StartedWaiting, Waiting };
    Turn takeTurn();
    void waitForTurn();
    // Whether a search (in this process or another) holds the lock now.
    static bool searchRunsElsewhere();

    // Binds the socket to the port and starts reading it, busy for
    // `busyMs`; false, reported, where it cannot listen at all. A window
    // listens from construction, before any search.
    bool listen(int busyMs = 0);
    // Begins a search: what came before is forgotten with the old socket,
    // and the socket is bound afresh, so that of the sockets sharing the
    // port this newest one gets the answers. Notes the port's other sockets.
    // Where another program holds the port alone, it listens on a port of
    // its own instead, and says so.
    bool begin(int busyMs = BusyMs);
    // Sends the request out of each of `interfaces`, or, where there are
    // none, once through the routing table; reports what went wrong.
    Discovery::SendOutcome ask(const QVector<Discovery::BroadcastInterface> &interfaces);

    // Up to `max` of the queued answers, oldest first; empty only once none
    // is queued. One switch on a segment that two of this host's interfaces
    // reach (cable and Wi-Fi on one LAN) hears the request twice and
    // answers each copy: the same bytes from the same sender, sent to two
    // of our addresses. Only the first of those is taken; answers from
    // different senders, or repeated to the same address, all are.
    QVector<ReceivedReply> take(int max);
    bool hasQueued() const;
    // Whether the caller should leave the queue alone for now: with one
    // usable CPU, taking answers and showing them while they still pour in
    // during a search takes that CPU from the reading thread (see
    // ReplyReceiver::stillArriving).
    bool holdOff(bool searching);

    // Ends the search: no more reading, the socket closed, the lock given
    // back; reports answers the kernel dropped. What was queued can still
    // be taken. Who else listens on the port, and may have taken answers,
    // is looked up on a thread of its own (whose a socket is can mean a walk
    // of many processes): reported when known, on the caller's thread from
    // its event loop, after which `listenersChecked` runs.
    void finish();
    bool checkingListeners() const { return lookup.isRunning(); }
    // For a caller with nothing else to do: waits for that lookup, reports.
    void awaitListeners();
    void setListenersChecked(std::function<void()> checked) { listenersChecked = std::move(checked); }

    int limit() const { return receiver.limit(); }

private:
    // Binds the socket; false, with bindError in the system's words, where it cannot.
    bool bind(quint16 localPort);
    bool startReading(int busyMs);
    bool firstCopy(const ReceivedReply &received);
    void reportLimit();
    // What the lookup found, in the words for what it looked for.
    void reportListeners(const QVector<PortListeners::Listener> &found);

    QUdpSocket &socket;
    const quint16 port;
    std::function<void()> answersWaiting;
    std::function<void(const QString &)> report;
    ReplyReceiver receiver;
    ScanLock lock;
    QElapsedTimer waited;
    bool waiting = false;
    bool limitReported = false;
    const bool oneCpu;
    QString turnNote; // why the search went ahead without the lock
    QString bindError; // why the last bind failed
    ListenerLookup lookup;
    ListenerLookup::Purpose lookingFor = ListenerLookup::Purpose::Suspects;
    // Tells our other programs that the bound socket is ours (socketmark.h).
    SocketMark mark;
    std::function<void()> listenersChecked;
    // Each answer taken in this search (a hash of its sender and bytes), and
    // the address it was sent to.
    QHash<quint64, quint32> answered;
};

#endif // SEARCH_H
