/*
 * Reads the calling thread's last error codes and turns a code into the system's text.
 */
#include "systemerror.h"

#include <winsock2.h>
#include <windows.h>

namespace SystemError {

int last()
{
    return int(::GetLastError());
}

int lastSocket()
{
    return ::WSAGetLastError();
}

void clearSocket()
{
    ::WSASetLastError(0);
}

QString text(int code)
{
    wchar_t *words = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `words`, hence
    // the cast and the LocalFree.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, DWORD(code), 0, reinterpret_cast<wchar_t *>(&words), 0, nullptr);
    // System messages end in a line break, hence trimmed(); length 0 means the call failed.
    const QString message = length ? QString::fromWCharArray(words, int(length)).trimmed()
                                   : QStringLiteral("error %1").arg(code);
    ::LocalFree(words);
    return message;
}

} // namespace SystemError
