#ifndef REPLYRECEIVER_H
#define REPLYRECEIVER_H

#include "discovery.h"

#include <QHostAddress>
#include <QString>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

// One reply as it came in: the record, who sent it and the local interface
// it arrived on (0 where the system did not say).
struct ReceivedReply
{
    DeviceReply reply;
    quint8 sender[16]; // IPv6, or IPv4-mapped
    quint16 senderPort;
    int interfaceIndex;
    quint8 destination[4]; // the IPv4 address it was sent to, zeros where the system did not say

    QHostAddress senderAddress() const;
};

// Takes the replies off a bound UDP socket on a thread of its own, so that
// what the consumer's thread does (painting, listing rows, writing
// messages) does not hold up reading: on a stock kernel the receive buffer
// holds only some 300 replies, a millisecond or two of a burst.
// The thread reads in batches where the system has a batch call (Linux's
// recvmmsg) and queues every whole reply in arrival order for the consumer
// to take().
//
// At most `limit` replies are queued between two reset()s; later ones are
// read and counted, but dropped, so that a host flooding the port cannot
// fill memory.
class ReplyReceiver
{
public:
    explicit ReplyReceiver(int limit = DefaultLimit);
    ~ReplyReceiver();

    ReplyReceiver(const ReplyReceiver &) = delete;
    ReplyReceiver &operator=(const ReplyReceiver &) = delete;

    static constexpr int DefaultLimit = 65536;

    // Starts reading `descriptor`, which must stay open until stop().
    // `notify` runs on the receiver's thread whenever replies are queued
    // while the queue was empty; it should only wake the consumer.
    //
    // For the first `busyMs` the thread never wakes the consumer, which then
    // takes the queue on a timer of its own, and while answers keep coming
    // in it does not sleep either: it looks again at once until none has
    // come for SpinMs. A thread asleep on a busy CPU can take longer to wake
    // than a stock kernel's buffer (some 330 replies, a millisecond or two of
    // a burst) lasts; the first answer of a burst wakes it, and it stays
    // awake for the rest. Without answers it sleeps in the system's wait, so
    // a scan costs what its answers cost.
    // False, with errorString() saying why, where the system gives no
    // thread or no means to wake it (descriptors exhausted, say); then
    // nothing reads `descriptor`.
    bool start(qintptr descriptor, std::function<void()> notify, int busyMs = 0);
    // Stops reading and waits for the thread; what was queued stays queued.
    // Returns at once where nothing was started.
    void stop();
    // Why the last start() failed, in the system's words.
    QString errorString() const { return error; }

    // Up to `max` of the queued replies, oldest first. take(), hasQueued()
    // and overLimit() are for one consumer thread, while the thread reads.
    QVector<ReceivedReply> take(int max);
    bool hasQueued() const;
    // True while replies still pour in: until none was queued for `quietMs`
    // (a few of the consumer's turns; a reading thread held off for one
    // turn is no pause). Asked on every turn. A consumer that shares one
    // CPU with the reading thread leaves the queue alone meanwhile, since
    // its own work would hold the reading off, and a stock buffer lasts a
    // millisecond or two of a burst.
    bool stillArriving(int quietMs = PauseMs);
    static constexpr int PauseMs = 30;
    // Forgets the queue and the counts, for a new scan; only while stopped.
    void reset();

    int limit() const { return maximum; }
    // Replies read past the limit and dropped.
    qint64 overLimit() const;

    // The CPUs this process may run on (its affinity, as taskset or a small
    // virtual machine leave it), which the reading thread shares with its
    // consumer.
    static int usableCpus();

    // Datagrams that the kernel dropped on `descriptor` (a full receive
    // buffer, mostly) since it was opened; -1 where it cannot tell.
    static qint64 kernelDrops(qintptr descriptor);

private:
    // One datagram as the system hands it over.
    struct Datagram
    {
        char data[512]; // room for a reply and then some; a longer one is cut here
        alignas(8) unsigned char from[128]; // a sockaddr_storage
        alignas(8) unsigned char control[128];
        qint64 length;
        int interfaceIndex; // from the packet information, 0 where none came
        quint8 destination[4]; // likewise
    };
    enum class Ready { Readable, TimedOut, Woken, Closed };
    // Datagrams taken per turn; a batch keeps up with a flood where one per
    // turn falls behind.
    static constexpr int Batch = 64;
    // How long the thread looks again at once after the last datagram.
    static constexpr int SpinMs = 20;

    // The system's side, one file per platform (replyreceiver_linux.cpp,
    // replyreceiver_win.cpp): only the system calls.
    // Makes `wake`, which the thread waits on beside the socket so that a
    // stop can always end it, and sets the socket's options; false, with
    // `error` set, where it cannot.
    bool prepare(qintptr descriptor);
    void enterThread(); // first thing on the receiver's thread
    // Waits up to `timeoutMs` (-1: no limit) for `descriptor` to be readable
    // or for wakeThread(). May return TimedOut early.
    Ready waitReadable(qintptr descriptor, int timeoutMs);
    // Up to `max` datagrams without waiting, with sender, length and
    // interface filled in; 0 once the socket is empty (or on a passing
    // error), -1 once it is closed.
    int takeBatch(qintptr descriptor, Datagram *into, int max);
    void wakeThread();
    void closeWake();

    // The reading loop, the same on every system: reads until wakeThread();
    // sets `drained` once the socket is empty.
    void run(qintptr descriptor, std::chrono::steady_clock::time_point busyUntil, std::promise<void> *drained);
    // The interface and destination of an IP_PKTINFO or IPV6_PKTINFO
    // control message into `datagram`; another one leaves it as it is.
    static void packetInfo(int level, int type, const void *data, Datagram &datagram);

    // The queue entry for a datagram read while `written` are queued, with
    // the reply and its sender (a sockaddr_storage) filled in; null for a
    // datagram that is no reply and for one past the limit, which is counted.
    ReceivedReply *accept(const char *datagram, qint64 length, qint64 written, const void *from);
    // Hands the consumer what was written so far.
    void publish(qint64 written);
    // The busy time is over: what came in meanwhile wakes the consumer now.
    void endBusy();
    // Brings the entries up to PrefaultAhead past `written` into memory.
    void prefault(qint64 written);
    static constexpr int PrefaultAhead = 4096;

    const int maximum;
    std::thread thread;
    qintptr wake = -1;
    void *receiveCall = nullptr; // the system's receive call, where it is looked up (Windows)
    int creatorCpu = -1; // the CPU start() ran on, where the system says
    std::function<void()> notify;
    std::atomic<bool> stopping{false};
    QString error;

    // Room for `maximum` replies. The thread alone writes them, in arrival
    // order, from 0 up, and then moves `accepted` past what it wrote; the
    // consumer alone takes them from `head` up to `accepted`. One writer and
    // one reader of each index, so no lock: neither ever waits for the other.
    const std::unique_ptr<ReceivedReply[]> replies;
    std::atomic<qint64> head{0};
    std::atomic<qint64> accepted{0};
    std::atomic<qint64> dropped{0};
    qint64 touched = 0; // entries in memory already; the thread's alone
    std::atomic<bool> notified{false}; // the consumer was woken and has not yet taken all
    // For stillArriving(): `accepted` at the consumer's last look, and when
    // it last found more.
    qint64 lastLook = 0;
    std::chrono::steady_clock::time_point lastArrival;
    bool busy = false; // within start()'s busy time
};

#endif // REPLYRECEIVER_H
