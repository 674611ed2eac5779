#include "replyreceiver.h"

// What is the same on every system: the reading loop, the queue, the
// limit, the consumer's wake-ups and the thread's life. The system calls
// (waiting, taking a batch, the wake-up) are the platform's
// (replyreceiver_linux.cpp, replyreceiver_win.cpp).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Ipv4PacketInfo = IN_PKTINFO;
using Ipv6PacketInfo = IN6_PKTINFO;
#else
#include <netinet/in.h>
#include <sys/socket.h>
using Ipv4PacketInfo = in_pktinfo;
using Ipv6PacketInfo = in6_pktinfo;
#endif

#include <cstring>
#include <system_error>

namespace {

// How long start() waits for the thread to empty the socket.
constexpr int CatchUpMs = 5;

} // namespace

QHostAddress ReceivedReply::senderAddress() const
{
    const QHostAddress address{sender};
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

ReplyReceiver::ReplyReceiver(int limit)
    : maximum(limit)
    , replies(new ReceivedReply[size_t(limit)])
{
    // One array for the whole limit, so that a growing queue never copies
    // itself on the receiver's thread. Its pages come into memory as the
    // thread reaches them (see prefault), not all at once: a search with a
    // handful of answers does not pay for 65,536.
}

ReplyReceiver::~ReplyReceiver()
{
    stop();
}

bool ReplyReceiver::start(qintptr descriptor, std::function<void()> notifyConsumer, int busyMs)
{
    stop();
    error.clear();
    if (!prepare(descriptor))
        return false;

    notify = std::move(notifyConsumer);
    // Returns once the thread has emptied the socket (or after a few
    // milliseconds of a flood it cannot empty), so that the answers to a
    // request sent right after this find room in the buffer rather than a
    // backlog that came in since the bind.
    std::promise<void> drained;
    std::future<void> caughtUp = drained.get_future();
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
    busy = busyMs > 0;
    try {
        thread = std::thread([this, descriptor, busyUntil, promise = std::move(drained)]() mutable {
            enterThread();
            run(descriptor, busyUntil, &promise);
        });
    } catch (const std::system_error &failure) {
        closeWake();
        busy = false;
        notify = nullptr;
        error = QString::fromLocal8Bit(std::strerror(failure.code().value()));
        return false;
    }
    caughtUp.wait_for(std::chrono::milliseconds(CatchUpMs));
    return true;
}

void ReplyReceiver::stop()
{
    if (!thread.joinable())
        return;
    stopping.store(true);
    wakeThread();
    thread.join();
    stopping.store(false);
    closeWake();
}

void ReplyReceiver::run(qintptr descriptor, std::chrono::steady_clock::time_point busyUntil,
                        std::promise<void> *drained)
{
    using Clock = std::chrono::steady_clock;
    static_assert(sizeof(Datagram::from) >= sizeof(sockaddr_storage), "a datagram's sender holds any address");
    // Zeroed here, so that its pages are in memory before the first burst:
    // a page first written by the kernel at a burst's start can wait for the
    // process's memory map while the consumer's thread allocates.
    const std::unique_ptr<Datagram[]> batch(new Datagram[Batch]());
    qint64 written = accepted.load();
    prefault(written);
    // A search sends its request right after start(), and the first answers
    // come within a millisecond or so: as if a datagram had just come.
    Clock::time_point lastDatagram = Clock::now();

    while (!stopping.load(std::memory_order_relaxed)) {
        const Clock::time_point now = Clock::now();
        if (busy && now >= busyUntil)
            endBusy();
        // The first round reads at once: an empty socket is a drained one.
        // While answers keep coming in it looks again at once; otherwise it
        // sleeps until one comes, or until the busy time is over.
        int timeoutMs = -1;
        if (drained || now - lastDatagram < std::chrono::milliseconds(SpinMs))
            timeoutMs = 0;
        else if (busy)
            timeoutMs = 1 + int(std::chrono::duration_cast<std::chrono::milliseconds>(busyUntil - now).count());
        const Ready ready = waitReadable(descriptor, timeoutMs);
        if (ready == Ready::Woken || ready == Ready::Closed)
            break;
        if (ready == Ready::TimedOut && !drained)
            continue;

        // Drain the socket before waiting again.
        for (;;) {
            const int count = takeBatch(descriptor, batch.get(), Batch);
            if (count < Batch && drained) {
                drained->set_value();
                drained = nullptr;
            }
            if (count < 0) {
                publish(written);
                return; // the socket was closed under it
            }
            for (int i = 0; i < count; ++i) {
                const Datagram &datagram = batch[size_t(i)];
                if (ReceivedReply *received =
                        accept(datagram.data, qMin<qint64>(datagram.length, qint64(sizeof datagram.data)), written,
                               datagram.from)) {
                    received->interfaceIndex = datagram.interfaceIndex;
                    std::memcpy(received->destination, datagram.destination, sizeof received->destination);
                    ++written;
                }
            }
            if (count > 0)
                lastDatagram = Clock::now();
            publish(written);
            prefault(written);
            // Under a flood the socket is never empty: stop() must not
            // wait for that.
            if (count < Batch || stopping.load(std::memory_order_relaxed))
                break;
        }
    }
    if (drained)
        drained->set_value();
}

void ReplyReceiver::prefault(qint64 written)
{
    // Fresh pages fault in one by one as they are first written, and a
    // fault can wait for the process's memory map while the consumer's
    // thread allocates: stalls that a stock kernel's buffer (a millisecond
    // or two of a burst, or less under a flood) does not survive. So the
    // entries some way ahead of the next one are always in memory already,
    // touched a batch at a time.
    const qint64 end = qMin<qint64>(maximum, written + PrefaultAhead);
    if (end <= touched)
        return;
    std::memset(static_cast<void *>(replies.get() + touched), 0, size_t(end - touched) * sizeof(ReceivedReply));
    touched = end;
}

void ReplyReceiver::packetInfo(int level, int type, const void *data, Datagram &datagram)
{
    if (level == IPPROTO_IP && type == IP_PKTINFO) {
        Ipv4PacketInfo info;
        std::memcpy(&info, data, sizeof info);
        datagram.interfaceIndex = int(info.ipi_ifindex);
        std::memcpy(datagram.destination, &info.ipi_addr, sizeof datagram.destination);
    } else if (level == IPPROTO_IPV6 && type == IPV6_PKTINFO) {
        Ipv6PacketInfo info;
        std::memcpy(&info, data, sizeof info);
        datagram.interfaceIndex = int(info.ipi6_ifindex);
        // An IPv4 address as IPv6 holds it: ::ffff:a.b.c.d.
        const auto *address = reinterpret_cast<const quint8 *>(&info.ipi6_addr);
        std::memcpy(datagram.destination, address + 12, sizeof datagram.destination);
    }
}

ReceivedReply *ReplyReceiver::accept(const char *datagram, qint64 length, qint64 written, const void *from)
{
    if (written >= maximum) {
        // Read, so that the socket stays drained, and counted.
        DeviceReply ignored;
        if (Discovery::decode(datagram, length, ignored) == Discovery::Datagram::Reply)
            dropped.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // Straight into the next free entry, which the consumer does not look
    // at before `accepted` is moved past it.
    ReceivedReply &received = replies[size_t(written)];
    if (Discovery::decode(datagram, length, received.reply) != Discovery::Datagram::Reply)
        return nullptr;
    std::memset(received.sender, 0, sizeof received.sender);
    received.senderPort = 0;
    received.interfaceIndex = 0;
    static_assert(sizeof(ReceivedReply::sender) == sizeof(in6_addr), "sender holds an IPv6 address");
    const auto &name = *static_cast<const sockaddr_storage *>(from);
    if (name.ss_family == AF_INET6) {
        const auto &address = reinterpret_cast<const sockaddr_in6 &>(name);
        std::memcpy(received.sender, &address.sin6_addr, sizeof received.sender);
        received.senderPort = ntohs(address.sin6_port);
    } else if (name.ss_family == AF_INET) {
        const auto &address = reinterpret_cast<const sockaddr_in &>(name);
        received.sender[10] = received.sender[11] = 0xFF; // IPv4-mapped
        std::memcpy(received.sender + 12, &address.sin_addr, 4);
        received.senderPort = ntohs(address.sin_port);
    }
    return &received;
}

void ReplyReceiver::publish(qint64 written)
{
    if (written != accepted.load(std::memory_order_relaxed)) {
        accepted.store(written); // publishes the entries written
        if (!busy && !notified.exchange(true) && notify)
            notify();
    }
}

void ReplyReceiver::endBusy()
{
    busy = false;
    if (head.load() < accepted.load() && !notified.exchange(true) && notify)
        notify();
}

QVector<ReceivedReply> ReplyReceiver::take(int max)
{
    const qint64 first = head.load();
    const qint64 available = accepted.load();
    const int count = int(qMin<qint64>(max, available - first));
    QVector<ReceivedReply> taken(replies.get() + first, replies.get() + first + count);
    head.store(first + count);
    // Taken to the end: the next reply wakes the consumer again. One that
    // came in just now, while the flag was still set, wakes it from here.
    if (first + count == available) {
        notified.store(false);
        if (accepted.load() != available && !notified.exchange(true) && notify)
            notify();
    }
    return taken;
}

bool ReplyReceiver::hasQueued() const
{
    return head.load() < accepted.load();
}

bool ReplyReceiver::stillArriving(int quietMs)
{
    const qint64 now = accepted.load();
    const auto clock = std::chrono::steady_clock::now();
    if (now != lastLook) {
        lastLook = now;
        lastArrival = clock;
    }
    return now > 0 && clock - lastArrival < std::chrono::milliseconds(quietMs);
}

void ReplyReceiver::reset()
{
    head.store(0);
    accepted.store(0);
    dropped.store(0);
    notified.store(false);
    lastLook = 0;
}

qint64 ReplyReceiver::overLimit() const
{
    return dropped.load();
}
