#ifndef FIREWALL_H
#define FIREWALL_H

#include <QString>

// Which firewall this computer runs, as far as a user without root can
// tell: its rules are readable by root only, so whether it drops the
// answers to a search is not known, only that it is there. firewall_linux.cpp
// looks at ufw's setting and for a running firewalld; another platform
// provides a file of its own.
namespace Firewall {

// "ufw" or "firewalld", or an empty text where none is known to run.
// `root` stands for "/", for tests.
QString active(const QString &root = QStringLiteral("/"));

} // namespace Firewall

#endif // FIREWALL_H
