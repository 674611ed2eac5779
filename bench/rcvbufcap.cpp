// LD_PRELOAD library: caps every SO_RCVBUF and SO_RCVBUFFORCE request at
// 212992 bytes, the net.core.rmem_max that Debian and Ubuntu ship, so that
// bench/run.sh measures a stock kernel's receive buffer on a tuned machine
// without touching the host's settings. SO_RCVBUFFORCE becomes a plain
// SO_RCVBUF, as it is for a user without CAP_NET_ADMIN.
#include <dlfcn.h>
#include <sys/socket.h>

namespace {
constexpr int StockRmemMax = 212992;
using SetSockOpt = int (*)(int, int, int, const void *, socklen_t);
} // namespace

extern "C" int setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    static const auto real = reinterpret_cast<SetSockOpt>(dlsym(RTLD_NEXT, "setsockopt"));
    if (level == SOL_SOCKET && (name == SO_RCVBUF || name == SO_RCVBUFFORCE) && value
        && length >= socklen_t(sizeof(int))) {
        int capped = *static_cast<const int *>(value);
        if (capped > StockRmemMax || capped < 0)
            capped = StockRmemMax;
        return real(fd, level, SO_RCVBUF, &capped, sizeof capped);
    }
    return real(fd, level, name, value, length);
}
