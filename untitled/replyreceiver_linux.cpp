// The receiver's Linux side: recvmmsg batches, an eventfd to wake the
// thread, the kernel's own drop count.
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

namespace {

// Datagrams taken per system call; a batch loop keeps up with a flood where
// one call per datagram falls behind.
constexpr int Batch = 64;
// Room for a reply and then some: a longer datagram is cut here, and only
// its first 276 bytes count anyway.
constexpr int SlotSize = 512;
constexpr int ControlSize = 128;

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

bool ReplyReceiver::prepare(qintptr descriptor)
{
    const int fd = int(descriptor);
    // The thread sleeps in poll() on the socket and on this, which stop()
    // writes; without it the thread could not be told to end.
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Where each reply came from and in on, for those who show it.
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 && local.ss_family == AF_INET6)
        setOption(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO);
    setOption(fd, IPPROTO_IP, IP_PKTINFO); // also for IPv4 on a dual-stack socket
    wake = wakeFd;
    creatorCpu = ::sched_getcpu();
    return true;
}

void ReplyReceiver::enterThread()
{
    ::pthread_setname_np(::pthread_self(), "zelvo-receiver"); // as ps and top show it
    avoidCpu(creatorCpu);
}

void ReplyReceiver::wakeThread()
{
    const quint64 one = 1;
    if (::write(int(wake), &one, sizeof one) < 0) {
        // An eventfd write fails only when its counter is full, and then it
        // is readable anyway.
    }
}

void ReplyReceiver::closeWake()
{
    ::close(int(wake));
    wake = -1;
}

void ReplyReceiver::run(qintptr descriptor, qintptr wakeDescriptor, std::chrono::steady_clock::time_point busyUntil,
                        std::promise<void> *drained)
{
    const int fd = int(descriptor);
    const int wakeFd = int(wakeDescriptor);
    char buffers[Batch][SlotSize];
    char control[Batch][ControlSize];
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
        pollfd waiting[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The first round reads at once: an empty socket is a drained one.
        // While busy, the thread looks again at once instead of sleeping.
        if (busy && std::chrono::steady_clock::now() >= busyUntil)
            endBusy();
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
                ReceivedReply *received =
                    accept(buffers[i], qMin<qint64>(messages[i].msg_len, SlotSize), written, &names[i]);
                if (!received)
                    continue;
                msghdr &header = messages[i].msg_hdr;
                for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        received->interfaceIndex = info.ipi_ifindex;
                    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                        in6_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        received->interfaceIndex = int(info.ipi6_ifindex);
                    }
                }
                ++written;
            }
            publish(written);
            // Under a flood the socket is never empty: stop() must not
            // wait for that.
            if (count < Batch || stopping.load(std::memory_order_relaxed))
                break;
        }
    }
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
