#include "portlisteners.h"

#include "socketmark.h"

#include <QHash>
#include <QNetworkInterface>
#include <QSet>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace PortListeners {

namespace {

// The kernel's socket table asked for one port only (as `ss 'sport = :N'`
// does): it filters in the kernel, so the cost does not grow with the
// sockets on other ports, as reading /proc/net/udp whole would.
void dump(int family, quint16 port, QVector<Listener> &found)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return;
    struct Request
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr filter;
        inet_diag_bc_op ops[4]; // port >= N, port <= N: the older kernels' "equal"
    } message = {};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_UDP;
    message.request.idiag_states = ~0U;
    message.filter.nla_len = sizeof message.filter + sizeof message.ops;
    message.filter.nla_type = INET_DIAG_REQ_BYTECODE;
    // Each test jumps by `yes` on a match and by `no` past the end (a
    // mismatch) otherwise; the second op of each pair carries the port.
    message.ops[0] = {INET_DIAG_BC_S_GE, 8, 20};
    message.ops[1] = {0, 0, port};
    message.ops[2] = {INET_DIAG_BC_S_LE, 8, 12};
    message.ops[3] = {0, 0, port};
    sockaddr_nl kernel = {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) != sizeof message) {
        ::close(fd);
        return;
    }
    alignas(nlmsghdr) static thread_local char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        int length = int(got);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                ::close(fd);
                return;
            }
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (ntohs(socket->id.idiag_sport) != port)
                continue; // a kernel that ignored the filter
            Listener listener;
            listener.socket = socket->idiag_inode;
            listener.uid = socket->idiag_uid;
            Binding &binding = listener.binding;
            binding.family = socket->idiag_family;
            binding.device = int(socket->id.idiag_if);
            binding.connected = socket->id.idiag_dport != 0;
            if (binding.family == AF_INET) {
                binding.address = QHostAddress(ntohl(socket->id.idiag_src[0]));
            } else {
                Q_IPV6ADDR address;
                std::memcpy(&address, socket->id.idiag_src, sizeof address);
                binding.address = QHostAddress(address);
                bool mapped = false;
                const quint32 v4 = binding.address.toIPv4Address(&mapped);
                if (mapped && !binding.address.isEqual(QHostAddress::AnyIPv6))
                    binding.address = QHostAddress(v4);
                int attributes = int(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
                for (auto *attribute = reinterpret_cast<const rtattr *>(socket + 1); RTA_OK(attribute, attributes);
                     attribute = RTA_NEXT(attribute, attributes))
                    if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
                        binding.v6Only = *static_cast<const quint8 *>(RTA_DATA(attribute)) != 0;
            }
            found << listener;
        }
    }
    ::close(fd);
}

// The entries of a directory, as plain names; `each` returns false to stop.
template<typename Each>
void forEachEntry(int directory, Each each)
{
    DIR *dir = ::fdopendir(directory);
    if (!dir) {
        ::close(directory);
        return;
    }
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.' && !each(entry->d_name))
            break;
    ::closedir(dir);
}

// Whose `wanted` sockets are: the processes' descriptors are read only where
// the process runs as one of the sockets' owners (another user's cannot be
// read but by root), and the walk ends once every socket is placed.
void findOwners(QVector<Listener> &found, const QVector<int> &wanted, const std::atomic_bool *cancel)
{
    QHash<quint64, QVector<int>> byInode;
    QSet<quint32> users;
    const uid_t self = ::geteuid();
    for (const int at : wanted) {
        if (self != 0 && found.at(at).uid != self)
            continue;
        byInode[found.at(at).socket] << at;
        users << found.at(at).uid;
    }
    int left = byInode.size();
    if (left == 0)
        return;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    // Newest first: a socket that takes answers is most often a newcomer's.
    std::vector<long long> pids;
    forEachEntry(::dup(proc), [&pids](const char *name) {
        char *end = nullptr;
        const long long pid = std::strtoll(name, &end, 10);
        if (*end == '\0' && pid > 0)
            pids.push_back(pid);
        return true;
    });
    std::sort(pids.begin(), pids.end(), std::greater<long long>());
    // This process last: a socket it inherited is its parent's.
    const long long searching = ::getpid();
    pids.erase(std::remove(pids.begin(), pids.end(), searching), pids.end());
    pids.push_back(searching);
    for (const long long pid : pids) {
        if (left == 0 || (cancel && cancel->load()))
            break;
        char name[32];
        std::snprintf(name, sizeof name, "%lld", pid);
        struct stat process = {};
        if (::fstatat(proc, name, &process, 0) != 0 || !users.contains(process.st_uid))
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "%lld/fd", pid);
        const int fds = ::openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0)
            continue;
        QString program;
        forEachEntry(fds, [&](const char *fd) {
            char target[64];
            const ssize_t length = ::readlinkat(fds, fd, target, sizeof target - 1);
            if (length <= 8 || std::strncmp(target, "socket:[", 8) != 0)
                return true;
            target[length] = '\0';
            const auto at = byInode.find(std::strtoull(target + 8, nullptr, 10));
            if (at == byInode.end())
                return true;
            if (program.isNull()) {
                char comm[64];
                std::snprintf(comm, sizeof comm, "%lld/comm", pid);
                program = QStringLiteral("");
                const int file = ::openat(proc, comm, O_RDONLY | O_CLOEXEC);
                if (file >= 0) {
                    char text[32];
                    const ssize_t read = ::read(file, text, sizeof text);
                    if (read > 0)
                        program = QString::fromUtf8(text, int(read)).trimmed();
                    ::close(file);
                }
            }
            for (const int index : qAsConst(*at)) {
                found[index].pid = pid;
                found[index].program = program;
            }
            byInode.erase(at);
            return --left > 0;
        });
    }
    ::close(proc);
}

} // namespace

Own own(qintptr descriptor)
{
    Own self;
    struct stat status = {};
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (descriptor < 0 || ::fstat(int(descriptor), &status) != 0
        || ::getsockname(int(descriptor), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return self;
    self.socket = quint64(status.st_ino);
    Binding &binding = self.binding;
    binding.family = local.ss_family;
    binding.address = QHostAddress(reinterpret_cast<const sockaddr *>(&local));
    int value = 0;
    socklen_t size = sizeof value;
#ifdef SO_BINDTOIFINDEX
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_BINDTOIFINDEX, &value, &size) == 0)
        binding.device = value;
#endif
    size = sizeof value;
    if (binding.family == AF_INET6 && ::getsockopt(int(descriptor), IPPROTO_IPV6, IPV6_V6ONLY, &value, &size) == 0)
        binding.v6Only = value != 0;
    return self;
}

Takes ranked(const Binding &other, const Binding &own, const QList<QHostAddress> &answerAddresses)
{
    // Linux (compute_score in net/ipv4/udp.c) first looks for a socket bound
    // to the answer's address, and only if there is none for one on every
    // address. Within each it scores 2 for an IPv4 socket, 1 for an IPv6 one
    // that takes IPv4 too, 4 for a bound interface (which must be the
    // answer's), 4 each for a connected peer's address and port; the
    // highest wins, and of equals the one first in its list (the newest),
    // unless the other last received on the CPU at hand: a race.
    if (other.family == AF_INET6 && other.v6Only)
        return Takes::None;
    if (other.isSpecific()) {
        if (!other.isBoundToOneOf(answerAddresses))
            return Takes::None; // loopback, or no address that answers come to
        if (!own.isSpecific())
            return Takes::Every;
        if (!own.isBoundToOneOf({other.address}))
            return Takes::None;
    } else if (own.isSpecific()) {
        return Takes::None;
    }
    if (other.connected)
        return Takes::Some; // the answers of the one peer it is connected to
    if (own.device != 0 && other.device != 0 && own.device != other.device)
        return Takes::None;
    const auto score = [](const Binding &binding) {
        return (binding.family == AF_INET ? 2 : 1) + (binding.device != 0 ? 4 : 0);
    };
    if (score(other) > score(own))
        return Takes::Every; // every answer through its interface, if it has one
    return score(other) == score(own) ? Takes::Some : Takes::None;
}

QVector<Listener> others(quint16 port, const Own &self, Owners owners, const std::atomic_bool *cancel)
{
    QVector<Listener> found;
    dump(AF_INET, port, found);
    dump(AF_INET6, port, found);
    for (int i = 0; i < found.size(); ++i) {
        if (found.at(i).socket == self.socket) {
            found.remove(i);
            break;
        }
    }
    QList<QHostAddress> answerAddresses;
    const QList<QHostAddress> local = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : local)
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            answerAddresses << address;

    QVector<int> taking;
    for (int i = 0; i < found.size(); ++i) {
        Listener &listener = found[i];
        listener.takes = ranked(listener.binding, self.binding, answerAddresses);
        if (listener.takes == Takes::None)
            continue;
        listener.ours = listener.takes == Takes::Some && SocketMark::isSet(listener.socket);
        taking << i;
    }
    if (owners == Owners::Find)
        findOwners(found, taking, cancel);
    return found;
}

} // namespace PortListeners
