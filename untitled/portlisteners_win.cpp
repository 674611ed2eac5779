/*
 * Lists the UDP sockets on one port from the system's per-family tables, leaves out the searching
 * socket, and ranks the rest by whether they can take its answers. The searching socket is
 * described first, while it is open. Its hash is compared with one computed for each table row on
 * the port, so both sides must hash the same bytes. Ranking runs once both tables are read, and
 * program names are then looked up only for sockets that take answers.
 */
#include "portlisteners.h"

#include "socketmark.h"

#include <QFileInfo>
#include <QHash>
#include <QNetworkInterface>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace PortListeners {

namespace {

// Windows names no socket by a number of its own: a listener is known by
// its process, its address family and its local address, which tell the
// sockets on one port apart as well.
quint64 identity(quint32 pid, int family, const void *address, int length)
{
    quint64 hash = 1469598103934665603ULL; // FNV-1a
    const auto mix = [&hash](const void *bytes, int count) {
        for (int i = 0; i < count; ++i) {
            hash ^= static_cast<const unsigned char *>(bytes)[i];
            hash *= 1099511628211ULL;
        }
    };
    // The port is not mixed in, so identities compare only within one port. Addresses go in as raw
    // network-order bytes, the form both getsockname and the tables give.
    mix(&pid, sizeof pid);
    mix(&family, sizeof family);
    mix(address, length);
    return hash;
}

// The table of one family's UDP sockets with their owners; empty where the
// system does not give it.
std::vector<char> table(ULONG family)
{
    std::vector<char> buffer(16 * 1024);
    // The table can grow between two calls, hence the retries and the spare 1024 bytes: if 40,000
    // are needed, the next try offers 41,024. After four failures the result is empty.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = DWORD(buffer.size());
        const DWORD result = ::GetExtendedUdpTable(buffer.data(), &size, FALSE, family, UDP_TABLE_OWNER_PID, 0);
        if (result == NO_ERROR)
            return buffer;
        if (result != ERROR_INSUFFICIENT_BUFFER)
            break;
        buffer.resize(size + 1024);
    }
    return {};
}

QString programOf(quint32 pid)
{
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return QString();
    wchar_t path[MAX_PATH * 2];
    // Counted in characters, not bytes; on success the call replaces it with the path's length.
    DWORD length = sizeof path / sizeof path[0];
    QString program;
    if (::QueryFullProcessImageNameW(process, 0, path, &length))
        program = QFileInfo(QString::fromWCharArray(path, int(length))).completeBaseName(); // "zelvo-scan"
    ::CloseHandle(process);
    return program;
}

} // namespace

Own own(qintptr descriptor)
{
    Own self;
    sockaddr_storage local = {};
    int length = sizeof local;
    // On failure the defaults stand: identity 0 and an IPv4 binding on every address.
    if (descriptor < 0 || ::getsockname(SOCKET(descriptor), reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return self;
    const quint32 pid = ::GetCurrentProcessId();
    // Only family and address are filled in; the ranking here reads nothing but the addresses.
    self.binding.family = local.ss_family;
    self.binding.address = QHostAddress(reinterpret_cast<const sockaddr *>(&local));
    if (local.ss_family == AF_INET)
        self.socket = identity(pid, AF_INET, &reinterpret_cast<sockaddr_in &>(local).sin_addr, 4);
    else if (local.ss_family == AF_INET6)
        self.socket = identity(pid, AF_INET6, &reinterpret_cast<sockaddr_in6 &>(local).sin6_addr, 16);
    return self;
}

Takes ranked(const Binding &other, const Binding &own, const QList<QHostAddress> &answerAddresses)
{
    // Windows hands a unicast datagram to the socket bound to its address
    // before one bound to every address; among sockets bound alike (address
    // reuse) it names no order: a race.
    if (other.isSpecific()) {
        if (!other.isBoundToOneOf(answerAddresses))
            return Takes::None;
        if (!own.isSpecific())
            return Takes::Every;
        return own.isBoundToOneOf({other.address}) ? Takes::Some : Takes::None;
    }
    return own.isSpecific() ? Takes::None : Takes::Some;
}

QVector<Listener> others(quint16 port, const Own &self, Owners owners, const std::atomic_bool *cancel)
{
    QList<QHostAddress> answerAddresses;
    const QList<QHostAddress> local = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : local)
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            answerAddresses << address;

    QVector<Listener> found;
    // Names by process, so that one holding thousands of sockets is opened once.
    QHash<quint32, QString> programs;
    const auto add = [&](quint32 pid, int family, const void *address, int length) {
        // Hashed before the address is converted to host order, or it would never equal the
        // identity taken from the searching socket.
        const quint64 socket = identity(pid, family, address, length);
        Binding binding;
        binding.family = family;
        if (family == AF_INET) {
            binding.address = QHostAddress(ntohl(*static_cast<const quint32 *>(address)));
        } else {
            Q_IPV6ADDR bytes;
            std::memcpy(&bytes, address, sizeof bytes);
            binding.address = QHostAddress(bytes);
        }
        if (socket == self.socket)
            return;
        Listener listener;
        listener.socket = socket;
        listener.pid = pid;
        listener.binding = binding;
        found << listener;
    };
    const std::vector<char> v4 = table(AF_INET);
    if (!v4.empty()) {
        const auto *rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID *>(v4.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            // The port is in network order in the low 16 bits: 5353 (0x14E9) reads as 0xE914 until
            // ntohs swaps it.
            const MIB_UDPROW_OWNER_PID &row = rows->table[i];
            if (ntohs(u_short(row.dwLocalPort)) == port)
                add(row.dwOwningPid, AF_INET, &row.dwLocalAddr, 4);
        }
    }
    const std::vector<char> v6 = table(AF_INET6);
    if (!v6.empty()) {
        const auto *rows = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID *>(v6.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
            const MIB_UDP6ROW_OWNER_PID &row = rows->table[i];
            if (ntohs(u_short(row.dwLocalPort)) == port)
                add(row.dwOwningPid, AF_INET6, row.ucLocalAddr, 16);
        }
    }
    for (Listener &listener : found) {
        listener.takes = ranked(listener.binding, self.binding, answerAddresses);
        if (listener.takes == Takes::None)
            continue;
        // The mark matters only for a socket that races; one that takes every answer is reported
        // whoever owns it.
        listener.ours = listener.takes == Takes::Some && SocketMark::isSet(listener.socket);
        // Cancelling skips the remaining name lookups only: ranking goes on, and the pid is
        // already known from the table.
        if (owners == Owners::Find && !(cancel && cancel->load())) {
            if (!programs.contains(listener.pid))
                programs.insert(listener.pid, programOf(quint32(listener.pid)));
            // A failed lookup is kept as an empty name and not tried again.
            listener.program = programs.value(quint32(listener.pid));
        }
    }
    return found;
}

} // namespace PortListeners
