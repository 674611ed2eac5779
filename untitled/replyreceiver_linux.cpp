// The receiver's Linux side: poll(), recvmmsg batches, an eventfd to wake
// the thread, the kernel's own drop count.
#include "replyreceiver.h"

#include "systemerror.h"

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
        error = SystemError::text(errno);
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

ReplyReceiver::Ready ReplyReceiver::waitReadable(qintptr descriptor, int timeoutMs)
{
    pollfd waiting[2] = {{int(descriptor), POLLIN, 0}, {int(wake), POLLIN, 0}};
    const int ready = ::poll(waiting, 2, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? Ready::TimedOut : Ready::Closed;
    if (waiting[1].revents != 0)
        return Ready::Woken;
    if (waiting[0].revents & POLLNVAL)
        return Ready::Closed;
    return ready == 0 ? Ready::TimedOut : Ready::Readable;
}

int ReplyReceiver::takeBatch(qintptr descriptor, Datagram *into, int max)
{
    iovec vectors[Batch];
    mmsghdr messages[Batch];
    max = qMin(max, Batch);
    for (int i = 0; i < max; ++i) {
        vectors[i] = {into[i].data, sizeof into[i].data};
        messages[i].msg_hdr = {};
        messages[i].msg_hdr.msg_name = into[i].from;
        messages[i].msg_hdr.msg_namelen = sizeof into[i].from;
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = into[i].control;
        messages[i].msg_hdr.msg_controllen = sizeof into[i].control;
        messages[i].msg_len = 0;
    }
    const int count = ::recvmmsg(int(descriptor), messages, unsigned(max), MSG_DONTWAIT, nullptr);
    if (count < 0)
        return errno == EBADF || errno == ENOTSOCK ? -1 : 0; // drained, or a passing error
    for (int i = 0; i < count; ++i) {
        into[i].length = messages[i].msg_len;
        into[i].interfaceIndex = 0;
        std::memset(into[i].destination, 0, sizeof into[i].destination);
        msghdr &header = messages[i].msg_hdr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c))
            packetInfo(c->cmsg_level, c->cmsg_type, CMSG_DATA(c), into[i]);
    }
    return count;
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
