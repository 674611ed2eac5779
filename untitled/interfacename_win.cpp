#include "interfacename.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <vector>

namespace {

// The name Windows shows for the interface ("Ethernet", "Wi-Fi"), which the
// user can rename in the network settings; empty where it has none.
QString friendlyName(int index)
{
    constexpr ULONG Flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST
                            | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_UNSPEC, Flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return QString();
    for (auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter;
         adapter = adapter->Next) {
        if ((adapter->IfIndex == DWORD(index) || adapter->Ipv6IfIndex == DWORD(index)) && adapter->FriendlyName)
            return QString::fromWCharArray(adapter->FriendlyName);
    }
    return QString();
}

// The name Qt lists the interface by (QNetworkInterface::name(), such as
// "ethernet_32768"), made from its index.
QString indexName(int index)
{
    NET_LUID luid;
    wchar_t name[IF_MAX_STRING_SIZE + 1] = {};
    if (::ConvertInterfaceIndexToLuid(NET_IFINDEX(index), &luid) != NO_ERROR
        || ::ConvertInterfaceLuidToNameW(&luid, name, sizeof name / sizeof name[0]) != NO_ERROR)
        return QString();
    return QString::fromWCharArray(name);
}

} // namespace

QString interfaceName(int index)
{
    if (index <= 0)
        return QString();
    const QString shown = friendlyName(index);
    return shown.isEmpty() ? indexName(index) : shown;
}
