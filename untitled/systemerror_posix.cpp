/*
 * Reads errno for system and socket calls alike, so a later failure of either kind overwrites it.
 */
#include "systemerror.h"

#include <cerrno>
#include <cstring>

namespace SystemError {

int last()
{
    return errno;
}

int lastSocket()
{
    return errno;
}

void clearSocket()
{
    errno = 0;
}

QString text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace SystemError
