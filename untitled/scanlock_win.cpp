#include "scanlock.h"

#include <windows.h>

namespace {

// A named kernel object: it exists while some process has it open, and the
// system closes a process's handles when it ends, however it ends. For the
// whole host, as port 6123 is; a session that may not name global objects
// uses its own namespace.
constexpr wchar_t GlobalName[] = L"Global\\net.korvane.ZelvoSearcher.scan";
constexpr wchar_t LocalName[] = L"Local\\net.korvane.ZelvoSearcher.scan";

// The object, newly made here; null where it exists already (someone holds
// the lock) or cannot be made.
HANDLE create(const wchar_t *name, DWORD *error)
{
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
    *error = ::GetLastError();
    if (mutex && *error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

bool exists(const wchar_t *name)
{
    HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name);
    if (!mutex)
        return ::GetLastError() == ERROR_ACCESS_DENIED; // there, and someone else's
    ::CloseHandle(mutex);
    return true;
}

} // namespace

ScanLock::~ScanLock()
{
    unlock();
}

bool ScanLock::tryLock()
{
    if (handle != -1)
        return true;
    DWORD error = 0;
    HANDLE mutex = create(GlobalName, &error);
    if (!mutex && error == ERROR_ACCESS_DENIED && !exists(LocalName))
        mutex = create(LocalName, &error);
    if (mutex)
        handle = qintptr(mutex);
    return mutex != nullptr;
}

void ScanLock::unlock()
{
    if (handle != -1)
        ::CloseHandle(HANDLE(handle));
    handle = -1;
}

bool ScanLock::heldElsewhere()
{
    return exists(GlobalName) || exists(LocalName);
}
