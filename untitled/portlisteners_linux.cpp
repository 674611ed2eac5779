#include "portlisteners.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>

namespace PortListeners {

namespace {

// The socket inodes bound to `port` in /proc/net/udp or udp6: lines of
// "sl local_address rem_address st ... uid timeout inode ...", addresses
// as hex "ADDRESS:PORT".
void readTable(const QString &path, quint16 port, QVector<quint64> &inodes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // the header
    for (;;) {
        const QByteArray line = file.readLine();
        if (line.isEmpty())
            break;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QByteArray &local = fields.at(1);
        const int colon = local.lastIndexOf(':');
        bool ok = false;
        if (colon < 0 || local.mid(colon + 1).toUInt(&ok, 16) != port || !ok)
            continue;
        const quint64 inode = fields.at(9).toULongLong(&ok);
        if (ok && inode != 0 && !inodes.contains(inode))
            inodes << inode;
    }
}

} // namespace

QVector<Listener> others(quint16 port, qintptr ownDescriptor, Owners owners)
{
    QVector<quint64> inodes;
    readTable(QStringLiteral("/proc/net/udp"), port, inodes);
    readTable(QStringLiteral("/proc/net/udp6"), port, inodes);
    struct stat own = {};
    if (ownDescriptor >= 0 && ::fstat(int(ownDescriptor), &own) == 0)
        inodes.removeAll(quint64(own.st_ino));
    QVector<Listener> found;
    if (inodes.isEmpty())
        return found;

    // Whose they are, where the process's descriptors can be read.
    QHash<quint64, int> index;
    for (const quint64 inode : qAsConst(inodes)) {
        index.insert(inode, found.size());
        Listener listener;
        listener.socket = inode;
        found << listener;
    }
    if (owners == Owners::Skip)
        return found;
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : processes) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(entry);
        const QStringList descriptors = QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : descriptors) {
            const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
            const QString name = QFileInfo(target).fileName();
            if (!name.startsWith(QLatin1String("socket:[")))
                continue;
            const quint64 inode = name.mid(8, name.size() - 9).toULongLong();
            const auto at = index.constFind(inode);
            if (at == index.constEnd() || found[*at].pid != -1)
                continue;
            found[*at].pid = pid;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
            if (comm.open(QIODevice::ReadOnly))
                found[*at].program = QString::fromUtf8(comm.readAll()).trimmed();
        }
    }
    return found;
}

} // namespace PortListeners
