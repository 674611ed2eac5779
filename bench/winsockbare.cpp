// A bare Winsock receive loop, built for Windows beside zelvo-scan.exe with
// the same toolchain, for bench/wine-scan.sh: it broadcasts the discovery
// request and for one second does nothing but count the replies, one
// recv() per datagram, with a receive buffer as large as the Windows
// receiver asks for. What it counts is what Wine (or Windows) delivers;
// zelvo-scan.exe beside it shows what the program makes of that.
//
//   winsock-bare.exe    prints listed=N granted_buffer=BYTES

#include "discovery.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

namespace {

// As the Windows receiver asks, halving where a request is refused.
constexpr int LargestReceiveBuffer = 64 * 1024 * 1024;
constexpr int SmallestReceiveBuffer = 4 * 1024 * 1024;
constexpr int ListenMs = 1000;

} // namespace

int main()
{
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return 3;
    const SOCKET socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == INVALID_SOCKET) {
        std::fprintf(stderr, "socket: %d\n", ::WSAGetLastError());
        return 3;
    }
    const BOOL on = TRUE;
    ::setsockopt(socket, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&on), sizeof on);
    for (int size = LargestReceiveBuffer; size >= SmallestReceiveBuffer; size /= 2)
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size), sizeof size) == 0)
            break;
    int granted = 0;
    int length = sizeof granted;
    ::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&granted), &length);

    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(DiscoveryPort);
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "bind: %d\n", ::WSAGetLastError());
        return 3;
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(DiscoveryPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const QByteArray request = Discovery::request();
    ::sendto(socket, request.constData(), request.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);

    // One blocking call per datagram, nothing else: a receive timeout ends
    // a wait in time to see the second is over.
    const DWORD waitMs = 50;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&waitMs), sizeof waitMs);
    static char buffer[512];
    int listed = 0;
    const ULONGLONG started = ::GetTickCount64();
    while (::GetTickCount64() - started < ListenMs) {
        const int size = ::recv(socket, buffer, sizeof buffer, 0);
        if (size >= DatagramSize && quint8(buffer[0]) == ReplyType)
            ++listed;
    }
    std::printf("listed=%d granted_buffer=%d\n", listed, granted);
    ::closesocket(socket);
    ::WSACleanup();
    return 0;
}
