#include "firewall.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace Firewall {

QString active(const QString &root)
{
    const QDir top(root);
    // ufw keeps whether it is on in a file anyone may read; its rules are
    // root's alone.
    QFile ufw(top.filePath(QStringLiteral("etc/ufw/ufw.conf")));
    if (ufw.open(QIODevice::ReadOnly | QIODevice::Text)) {
        static const QRegularExpression enabled(QStringLiteral("^\\s*ENABLED\\s*=\\s*\"?yes\"?\\s*$"),
                                                QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
        if (enabled.match(QString::fromUtf8(ufw.readAll())).hasMatch())
            return QStringLiteral("ufw");
    }
    // firewalld is a daemon: on when it runs.
    const QDir proc(top.filePath(QStringLiteral("proc")));
    static const QRegularExpression pid(QStringLiteral("^[0-9]+$"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.match(entry).hasMatch())
            continue;
        QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readLine(64).trimmed() == "firewalld")
            return QStringLiteral("firewalld");
    }
    return QString();
}

} // namespace Firewall
