#include "replyreceiver.h"

// What is the same on every system: the queue, the limit, the consumer's
// wake-ups and the thread's life. The socket and the wake-up are the
// platform's (replyreceiver_linux.cpp, replyreceiver_win.cpp).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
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
    , replies(new ReceivedReply[size_t(limit)]())
{
    // One array for the whole limit, zeroed here so that its pages are in
    // memory before the first reply: a growing queue would now and then copy
    // itself on the receiver's thread, and fresh pages fault in one by one,
    // stalls that a stock kernel's buffer (a millisecond or two of a burst,
    // or less under a flood) does not survive.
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
            run(descriptor, wake, busyUntil, &promise);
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
