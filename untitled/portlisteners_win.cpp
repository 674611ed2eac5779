#include "portlisteners.h"

#include <QFileInfo>
#include <QHash>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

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
    DWORD length = sizeof path / sizeof path[0];
    QString program;
    if (::QueryFullProcessImageNameW(process, 0, path, &length))
        program = QFileInfo(QString::fromWCharArray(path, int(length))).completeBaseName(); // "zelvo-scan"
    ::CloseHandle(process);
    return program;
}

} // namespace

QVector<Listener> others(quint16 port, qintptr ownDescriptor, Owners owners)
{
    // This process's own socket: its family and local address.
    sockaddr_storage own = {};
    int ownLength = sizeof own;
    quint64 ownIdentity = 0;
    if (ownDescriptor >= 0
        && ::getsockname(SOCKET(ownDescriptor), reinterpret_cast<sockaddr *>(&own), &ownLength) == 0) {
        const quint32 pid = ::GetCurrentProcessId();
        if (own.ss_family == AF_INET)
            ownIdentity = identity(pid, AF_INET, &reinterpret_cast<sockaddr_in &>(own).sin_addr, 4);
        else if (own.ss_family == AF_INET6)
            ownIdentity = identity(pid, AF_INET6, &reinterpret_cast<sockaddr_in6 &>(own).sin6_addr, 16);
    }

    QVector<Listener> found;
    QHash<quint32, QString> programs;
    const auto add = [&](quint32 pid, int family, const void *address, int length) {
        const quint64 socket = identity(pid, family, address, length);
        if (socket == ownIdentity)
            return;
        Listener listener;
        listener.socket = socket;
        listener.pid = pid;
        if (owners == Owners::Find) {
            if (!programs.contains(pid))
                programs.insert(pid, programOf(pid));
            listener.program = programs.value(pid);
        }
        found << listener;
    };
    const std::vector<char> v4 = table(AF_INET);
    if (!v4.empty()) {
        const auto *rows = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID *>(v4.data());
        for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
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
    return found;
}

} // namespace PortListeners
