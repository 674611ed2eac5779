#include "scanlock.h"

#include "systemerror.h"

#include <QFile>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// Names in the abstract socket namespace: bound by one socket at a time,
// gone with the socket, no file anywhere. The namespace belongs to the
// network namespace, as port 6123 does.
constexpr char Name[] = "net.korvane.ZelvoSearcher.scan";

socklen_t addressOf(const QString &suffix, sockaddr_un &address)
{
    const QByteArray name = QByteArray(Name) + suffix.toUtf8();
    address = {};
    address.sun_family = AF_UNIX;
    const size_t length = qMin(size_t(name.size()), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.constData(), length); // sun_path[0] = 0: abstract
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

} // namespace

qintptr ScanLock::holdName(const QString &suffix, bool *busy, QString *error)
{
    *busy = false;
    // A listening socket: a waiting search may connect to ask whose it is.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = addressOf(suffix, address);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && ::listen(fd, 1) == 0)
        return fd;
    const int code = errno;
    if (fd >= 0)
        ::close(fd);
    *busy = code == EADDRINUSE;
    if (error)
        *error = *busy ? QString() : SystemError::text(code);
    return -1;
}

void ScanLock::releaseName(qintptr name)
{
    if (name != -1)
        ::close(int(name));
}

ScanLock::~ScanLock()
{
    unlock();
}

bool ScanLock::tryLock()
{
    if (handle != -1)
        return true;
    bool busy = false;
    failure.clear();
    handle = holdName(QString(), &busy, &failure);
    return handle != -1;
}

void ScanLock::unlock()
{
    releaseName(handle);
    handle = -1;
}

bool ScanLock::heldElsewhere()
{
    bool busy = false;
    releaseName(holdName(QString(), &busy));
    return busy;
}

QString ScanLock::holder()
{
    // The kernel keeps the credentials of whoever made the socket listen.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString();
    sockaddr_un address;
    const socklen_t length = addressOf(QString(), address);
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    const bool known = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0
        && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0;
    ::close(fd);
    if (!known)
        return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(credentials.pid));
    const QString program = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
    return program.isEmpty() ? QStringLiteral("pid %1").arg(credentials.pid)
                             : QStringLiteral("pid %1, %2").arg(credentials.pid).arg(program);
}
