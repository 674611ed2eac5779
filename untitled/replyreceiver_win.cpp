// The receiver's Windows side: select(), WSARecvMsg, a loopback socket to
// wake the thread.
#include "replyreceiver.h"

#include "systemerror.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <cstring>

namespace {

constexpr int IdleCheckMs = 200;
// Windows grants a user without administrator rights any receive buffer
// the memory allows; this one holds some 100,000 replies, more than the
// per-scan limit, so that a burst waits there whatever the reader does.
constexpr int LargestReceiveBuffer = 64 * 1024 * 1024;
constexpr int SmallestReceiveBuffer = 4 * 1024 * 1024;

void setOption(SOCKET socket, int level, int name)
{
    const DWORD on = 1;
    ::setsockopt(socket, level, name, reinterpret_cast<const char *>(&on), sizeof on);
}

// As large a receive buffer as Windows gives, halving the request where it
// refuses one.
void enlargeReceiveBuffer(SOCKET socket)
{
    int granted = 0;
    int length = sizeof granted;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char *>(&granted), &length) != 0)
        granted = 0;
    for (int size = LargestReceiveBuffer; size >= SmallestReceiveBuffer && size > granted; size /= 2) {
        if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size), sizeof size) == 0)
            return;
    }
}

LPFN_WSARECVMSG receiveMessageFunction(SOCKET socket)
{
    GUID id = WSAID_WSARECVMSG;
    LPFN_WSARECVMSG function = nullptr;
    DWORD bytes = 0;
    if (::WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &bytes,
                   nullptr, nullptr)
        != 0)
        return nullptr;
    return function;
}

// The wake socket: a UDP socket on the loopback interface that stop()
// sends a byte to itself through. select() waits on it beside the reply
// socket; an event would do too, but Qt watches the reply socket through
// WSAAsyncSelect, which WSAEventSelect on the same socket would cancel.
SOCKET makeWakeSocket(int *code)
{
    const SOCKET wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake == INVALID_SOCKET) {
        *code = ::WSAGetLastError();
        return INVALID_SOCKET;
    }
    sockaddr_in loopback = {};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long nonBlocking = 1;
    if (::bind(wake, reinterpret_cast<const sockaddr *>(&loopback), sizeof loopback) != 0
        || ::ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
        *code = ::WSAGetLastError();
        ::closesocket(wake);
        return INVALID_SOCKET;
    }
    return wake;
}

} // namespace

bool ReplyReceiver::prepare(qintptr descriptor)
{
    const SOCKET socket = SOCKET(descriptor);
    WSADATA data;
    if (const int code = ::WSAStartup(MAKEWORD(2, 2), &data)) {
        error = SystemError::text(code);
        return false;
    }
    int code = 0;
    const SOCKET wakeSocket = makeWakeSocket(&code);
    if (wakeSocket == INVALID_SOCKET) {
        error = SystemError::text(code);
        ::WSACleanup();
        return false;
    }
    // Where each reply came in, for those who show it; IP_PKTINFO also for
    // IPv4 on a dual-stack socket. Where the system refuses, the interface
    // stays unknown.
    setOption(socket, IPPROTO_IPV6, IPV6_PKTINFO);
    setOption(socket, IPPROTO_IP, IP_PKTINFO);
    enlargeReceiveBuffer(socket);
    // Reads must never block, or a stop could not end the thread; Qt's
    // sockets are non-blocking already.
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    receiveCall = reinterpret_cast<void *>(receiveMessageFunction(socket));
    wake = qintptr(wakeSocket);
    return true;
}

void ReplyReceiver::enterThread()
{
    // Named as debuggers and Process Explorer show it; Windows 10 1607 and
    // later have the call.
    using SetDescription = HRESULT(WINAPI *)(HANDLE, PCWSTR);
    const auto setDescription = reinterpret_cast<SetDescription>(
        reinterpret_cast<void *>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription)
        setDescription(::GetCurrentThread(), L"zelvo-receiver");
}

void ReplyReceiver::wakeThread()
{
    const SOCKET wakeSocket = SOCKET(wake);
    sockaddr_in self = {};
    int length = sizeof self;
    const char byte = 1;
    if (::getsockname(wakeSocket, reinterpret_cast<sockaddr *>(&self), &length) == 0)
        ::sendto(wakeSocket, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&self), length);
}

void ReplyReceiver::closeWake()
{
    ::closesocket(SOCKET(wake));
    wake = -1;
    ::WSACleanup();
}

ReplyReceiver::Ready ReplyReceiver::waitReadable(qintptr descriptor, int timeoutMs)
{
    const SOCKET socket = SOCKET(descriptor);
    const SOCKET wakeSocket = SOCKET(wake);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    FD_SET(wakeSocket, &readable);
    // Asleep, the thread looks at `stopping` now and then as well, so that
    // a stop ends it even where the wake-up datagram could not be sent.
    if (timeoutMs < 0 || timeoutMs > IdleCheckMs)
        timeoutMs = IdleCheckMs;
    timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR)
        return Ready::Closed; // the socket was closed under it
    if (FD_ISSET(wakeSocket, &readable))
        return Ready::Woken;
    return ready == 0 ? Ready::TimedOut : Ready::Readable;
}

int ReplyReceiver::takeBatch(qintptr descriptor, Datagram *into, int max)
{
    // Winsock has no batch call: one datagram per call, up to `max`.
    const SOCKET socket = SOCKET(descriptor);
    const auto receiveMessage = reinterpret_cast<LPFN_WSARECVMSG>(receiveCall);
    int count = 0;
    while (count < max) {
        Datagram &datagram = into[count];
        WSABUF data = {ULONG(sizeof datagram.data), datagram.data};
        int length = 0;
        int failure = 0;
        datagram.interfaceIndex = 0;
        std::memset(datagram.destination, 0, sizeof datagram.destination);
        if (receiveMessage) {
            WSAMSG message = {};
            message.name = reinterpret_cast<sockaddr *>(datagram.from);
            message.namelen = sizeof datagram.from;
            message.lpBuffers = &data;
            message.dwBufferCount = 1;
            message.Control = {ULONG(sizeof datagram.control), reinterpret_cast<char *>(datagram.control)};
            DWORD received = 0;
            if (receiveMessage(socket, &message, &received, nullptr, nullptr) != 0)
                failure = ::WSAGetLastError();
            length = int(received);
            // A datagram cut at the slot comes with its control data too.
            if (failure == 0 || failure == WSAEMSGSIZE)
                for (WSACMSGHDR *c = WSA_CMSG_FIRSTHDR(&message); c; c = WSA_CMSG_NXTHDR(&message, c))
                    packetInfo(c->cmsg_level, c->cmsg_type, WSA_CMSG_DATA(c), datagram);
        } else {
            int nameLength = sizeof datagram.from;
            length = ::recvfrom(socket, datagram.data, int(sizeof datagram.data), 0,
                                reinterpret_cast<sockaddr *>(datagram.from), &nameLength);
            if (length == SOCKET_ERROR)
                failure = ::WSAGetLastError();
        }
        if (failure == WSAEMSGSIZE) {
            length = int(sizeof datagram.data); // cut at the slot, as on Linux
        } else if (failure == WSAENOTSOCK || failure == WSAEBADF || failure == WSAEINVAL) {
            return count > 0 ? count : -1; // the socket was closed under it
        } else if (failure == WSAECONNRESET || failure == WSAENETRESET) {
            // An ICMP error for an earlier send shows up as a reset on a UDP
            // socket; it ends nothing.
            continue;
        } else if (failure != 0) {
            break; // drained (WSAEWOULDBLOCK), or a passing error
        }
        datagram.length = length;
        ++count;
    }
    return count;
}

int ReplyReceiver::usableCpus()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system))
        return 1;
    int count = 0;
    for (; process; process &= process - 1)
        ++count;
    return qMax(1, count);
}

qint64 ReplyReceiver::kernelDrops(qintptr)
{
    // Winsock does not count what it drops for want of buffer.
    return -1;
}
