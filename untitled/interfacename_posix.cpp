#include "interfacename.h"

#include <net/if.h>

QString interfaceName(int index)
{
    char name[IF_NAMESIZE + 1] = {};
    if (index <= 0 || !::if_indextoname(unsigned(index), name))
        return QString();
    // Names are bytes to the kernel; the tools that make them write UTF-8.
    return QString::fromUtf8(name);
}
