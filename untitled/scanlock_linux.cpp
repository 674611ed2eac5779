#include "scanlock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// A name in the abstract socket namespace: bound by one socket at a time,
// gone with the socket, no file anywhere. The namespace belongs to the
// network namespace, as port 6123 does.
constexpr char Name[] = "net.korvane.ZelvoSearcher.scan";

int bindName()
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, Name, sizeof Name - 1); // sun_path[0] = 0: abstract
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + sizeof Name - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

ScanLock::~ScanLock()
{
    unlock();
}

bool ScanLock::tryLock()
{
    if (handle == -1)
        handle = bindName();
    return handle != -1;
}

void ScanLock::unlock()
{
    if (handle != -1)
        ::close(int(handle));
    handle = -1;
}

bool ScanLock::heldElsewhere()
{
    const int fd = bindName();
    if (fd >= 0)
        ::close(fd);
    return fd < 0 && errno == EADDRINUSE;
}
