#include "interfacename.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <netioapi.h>

QString interfaceName(int index)
{
    // The name Qt lists the interface by (QNetworkInterface::name(), such
    // as "ethernet_32768"), which --interface takes.
    NET_LUID luid;
    wchar_t name[IF_MAX_STRING_SIZE + 1] = {};
    if (index <= 0 || ::ConvertInterfaceIndexToLuid(NET_IFINDEX(index), &luid) != NO_ERROR
        || ::ConvertInterfaceLuidToNameW(&luid, name, sizeof name / sizeof name[0]) != NO_ERROR)
        return QString();
    return QString::fromWCharArray(name);
}
