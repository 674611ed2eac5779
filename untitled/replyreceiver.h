#ifndef REPLYRECEIVER_H
#define REPLYRECEIVER_H

#include "discovery.h"

#include <QHostAddress>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One reply as it came in: the record, who sent it and the local interface
// it arrived on (0 where the system did not say).
struct ReceivedReply
{
    DeviceReply reply;
    quint8 sender[16]; // IPv6, or IPv4-mapped
    quint16 senderPort;
    int interfaceIndex;

    QHostAddress senderAddress() const;
};

// Takes the replies off a bound UDP socket on a thread of its own, so that
// nothing the consumer's thread does (painting, listing rows, writing
// messages) can let the kernel's receive buffer overflow: on a stock kernel
// that buffer holds only some 300 replies, a millisecond or two of a burst.
// The thread reads in batches (recvmmsg) and queues every whole reply in
// arrival order for the consumer to take().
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
    // while the queue was empty; it should only wake the consumer. For the
    // first `eagerMs` milliseconds, while answers are due, the thread polls
    // the socket without sleeping.
    void start(qintptr descriptor, std::function<void()> notify, int eagerMs = 0);
    // Stops reading and waits for the thread; what was queued stays queued.
    void stop();
    bool isRunning() const { return thread.joinable(); }

    // Up to `max` of the queued replies, oldest first.
    QVector<ReceivedReply> take(int max);
    bool hasQueued() const;
    // Forgets the queue and the counts, for a new scan.
    void reset();

    // Milliseconds since a datagram last came in.
    qint64 quietMs() const;

    int limit() const { return maximum; }
    // Replies read past the limit and dropped.
    qint64 overLimit() const;

    // Datagrams that the kernel dropped on `descriptor` (a full receive
    // buffer, mostly) since it was opened; -1 where it cannot tell.
    static qint64 kernelDrops(qintptr descriptor);

private:
    void run(int descriptor, int wake, std::chrono::steady_clock::time_point eagerUntil);

    const int maximum;
    std::thread thread;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<std::chrono::steady_clock::rep> lastArrival{0};
    std::function<void()> notify;

    mutable std::mutex mutex; // guards what follows, but for the array's size
    // Room for `maximum` replies, filled in arrival order from 0 up to
    // `accepted`; those from `head` on are still to be taken.
    const std::unique_ptr<ReceivedReply[]> replies;
    qint64 head = 0;
    qint64 accepted = 0;
    qint64 dropped = 0;
    bool notified = false;
};

#endif // REPLYRECEIVER_H
