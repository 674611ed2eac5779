#include "firewall.h"

namespace Firewall {

QString active(const QString &root)
{
    // Windows' own firewall is on almost everywhere, and whether it lets
    // the answers in depends on rules a user cannot read: nothing known.
    (void)root;
    return QString();
}

} // namespace Firewall
