#include "replyreceiver.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

// Datagrams taken per system call; a batch loop keeps up with a flood where
// one call per datagram falls behind.
constexpr int Batch = 64;
// Room for a reply and then some: a longer datagram is cut here, and only
// its first 276 bytes count anyway.
constexpr int SlotSize = 512;
constexpr int ControlSize = 128;
// How long start() waits for the thread to empty the socket.
constexpr int CatchUpMs = 5;

void setOption(int fd, int level, int name)
{
    const int on = 1;
    ::setsockopt(fd, level, name, &on, sizeof on);
}

// Keeps the calling thread off `cpu`, where there are others to run on. A
// new thread starts on its creator's CPU, and the two can share it until
// the kernel balances them apart; meanwhile the consumer's work would hold
// the reading off.
void avoidCpu(int cpu)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (cpu < 0 || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2
        || !CPU_ISSET(cpu, &allowed))
        return;
    CPU_CLR(cpu, &allowed);
    ::sched_setaffinity(0, sizeof allowed, &allowed);
}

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
    const int fd = int(descriptor);
    // The thread sleeps in poll() on the socket and on this, which stop()
    // writes; without it the thread could not be told to end.
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Where each reply came from and in on, for those who show it.
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 && local.ss_family == AF_INET6)
        setOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO);
    setOption(fd, IPPROTO_IP, IP_PKTINFO); // also for IPv4 on a dual-stack socket

    notify = std::move(notifyConsumer);
    // Returns once the thread has emptied the socket (or after a few
    // milliseconds of a flood it cannot empty), so that the answers to a
    // request sent right after this find room in the buffer rather than a
    // backlog that came in since the bind.
    std::promise<void> drained;
    std::future<void> caughtUp = drained.get_future();
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs);
    busy = busyMs > 0;
    const int creatorCpu = ::sched_getcpu();
    try {
        thread = std::thread([this, fd, wake, busyUntil, creatorCpu, promise = std::move(drained)]() mutable {
            ::pthread_setname_np(::pthread_self(), "zelvo-receiver"); // as ps and top show it
            avoidCpu(creatorCpu);
            run(fd, wake, busyUntil, &promise);
        });
    } catch (const std::system_error &failure) {
        ::close(wake);
        busy = false;
        notify = nullptr;
        error = QString::fromLocal8Bit(std::strerror(failure.code().value()));
        return false;
    }
    wakeFd = wake;
    caughtUp.wait_for(std::chrono::milliseconds(CatchUpMs));
    return true;
}

void ReplyReceiver::stop()
{
    if (!thread.joinable())
        return;
    stopping.store(true);
    const quint64 one = 1;
    if (::write(wakeFd, &one, sizeof one) < 0) {
        // An eventfd write fails only when its counter is full, and then it
        // is readable anyway.
    }
    thread.join();
    stopping.store(false);
    ::close(wakeFd);
    wakeFd = -1;
}

void ReplyReceiver::run(int fd, int wake, std::chrono::steady_clock::time_point busyUntil, std::promise<void> *drained)
{
    char buffers[Batch][SlotSize];
    char control[Batch][ControlSize];
    static_assert(sizeof(ReceivedReply::sender) == sizeof(in6_addr), "sender holds an IPv6 address");
    sockaddr_storage names[Batch];
    iovec vectors[Batch];
    mmsghdr messages[Batch];
    // A new thread's stack is faulted in page by page as it is first
    // written, and a fault can wait for the process's memory map while the
    // consumer's thread allocates; untouched, these buffers would first be
    // written by the kernel at a burst's start. So touch them now, before
    // start() returns.
    std::memset(buffers, 0, sizeof buffers);
    std::memset(control, 0, sizeof control);
    std::memset(names, 0, sizeof names);
    std::memset(messages, 0, sizeof messages);
    qint64 written = accepted.load();

    for (;;) {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        // The first round reads at once: an empty socket is a drained one.
        // While busy, the thread looks again at once instead of sleeping.
        if (busy && std::chrono::steady_clock::now() >= busyUntil) {
            busy = false;
            // What came in while busy and is still queued wakes it now.
            if (head.load() < accepted.load() && !notified.exchange(true) && notify)
                notify();
        }
        const int ready = ::poll(waiting, 2, drained || busy ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waiting[1].revents != 0 || (waiting[0].revents & POLLNVAL))
            return;
        if (ready == 0 && !drained)
            continue;

        // Drain the socket before waiting again.
        for (;;) {
            for (int i = 0; i < Batch; ++i) {
                vectors[i] = {buffers[i], SlotSize};
                messages[i].msg_hdr = {};
                messages[i].msg_hdr.msg_name = &names[i];
                messages[i].msg_hdr.msg_namelen = sizeof names[i];
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_control = control[i];
                messages[i].msg_hdr.msg_controllen = ControlSize;
                messages[i].msg_len = 0;
            }
            const int count = ::recvmmsg(fd, messages, Batch, MSG_DONTWAIT, nullptr);
            if (count < Batch && drained) {
                drained->set_value();
                drained = nullptr;
            }
            if (count <= 0) {
                if (count < 0 && (errno == EBADF || errno == ENOTSOCK))
                    return;
                break; // drained, or a passing error: wait again
            }

            for (int i = 0; i < count; ++i) {
                if (written >= maximum) {
                    // Read, so that the socket stays drained, and counted.
                    DeviceReply ignored;
                    if (Discovery::decode(buffers[i], qMin<qint64>(messages[i].msg_len, SlotSize), ignored)
                        == Discovery::Datagram::Reply)
                        dropped.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                // Straight into the next free entry, which the consumer does
                // not look at before `accepted` is moved past it.
                ReceivedReply &received = replies[size_t(written)];
                if (Discovery::decode(buffers[i], qMin<qint64>(messages[i].msg_len, SlotSize), received.reply)
                    != Discovery::Datagram::Reply)
                    continue;
                std::memset(received.sender, 0, sizeof received.sender);
                received.senderPort = 0;
                received.interfaceIndex = 0;
                const sockaddr_storage &name = names[i];
                if (name.ss_family == AF_INET6) {
                    const auto &from = reinterpret_cast<const sockaddr_in6 &>(name);
                    std::memcpy(received.sender, &from.sin6_addr, sizeof received.sender);
                    received.senderPort = ntohs(from.sin6_port);
                } else if (name.ss_family == AF_INET) {
                    const auto &from = reinterpret_cast<const sockaddr_in &>(name);
                    received.sender[10] = received.sender[11] = 0xFF; // IPv4-mapped
                    std::memcpy(received.sender + 12, &from.sin_addr, 4);
                    received.senderPort = ntohs(from.sin_port);
                }
                msghdr &header = messages[i].msg_hdr;
                for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        received.interfaceIndex = info.ipi_ifindex;
                    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                        in6_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        received.interfaceIndex = int(info.ipi6_ifindex);
                    }
                }
                ++written;
            }
            if (written != accepted.load(std::memory_order_relaxed)) {
                accepted.store(written); // publishes the entries written
                if (!busy && !notified.exchange(true) && notify)
                    notify();
            }
            // Under a flood the socket is never empty: stop() must not
            // wait for that.
            if (count < Batch || stopping.load(std::memory_order_relaxed))
                break;
        }
    }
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

void ReplyReceiver::reset()
{
    head.store(0);
    accepted.store(0);
    dropped.store(0);
    notified.store(false);
}

qint64 ReplyReceiver::overLimit() const
{
    return dropped.load();
}

int ReplyReceiver::usableCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    return qMax(1, CPU_COUNT(&allowed));
}

qint64 ReplyReceiver::kernelDrops(qintptr descriptor)
{
    quint32 memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_MEMINFO, memory, &length) != 0
        || length < socklen_t((SK_MEMINFO_DROPS + 1) * sizeof(quint32)))
        return -1;
    return memory[SK_MEMINFO_DROPS];
}
