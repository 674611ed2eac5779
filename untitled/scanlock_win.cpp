#include "scanlock.h"

#include "systemerror.h"

#include <windows.h>

namespace {

// Named kernel objects: one exists while some process has it open, and the
// system closes a process's handles when it ends, however it ends. For the
// whole host, as port 6123 is; a session that may not name global objects
// uses its own namespace.
std::wstring nameIn(const wchar_t *scope, const QString &suffix)
{
    return std::wstring(scope) + L"\\net.korvane.ZelvoSearcher.scan" + suffix.toStdWString();
}

bool exists(const std::wstring &name)
{
    HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex)
        return ::GetLastError() == ERROR_ACCESS_DENIED; // there, and someone else's
    ::CloseHandle(mutex);
    return true;
}

// The object, newly made here; null where it exists already or cannot be
// made (`error` says which).
HANDLE create(const std::wstring &name, DWORD *error)
{
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    *error = ::GetLastError();
    if (mutex && *error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

} // namespace

qintptr ScanLock::holdName(const QString &suffix, bool *busy, QString *error)
{
    DWORD code = 0;
    HANDLE mutex = create(nameIn(L"Global", suffix), &code);
    if (!mutex && code == ERROR_ACCESS_DENIED) {
        if (exists(nameIn(L"Local", suffix)))
            code = ERROR_ALREADY_EXISTS;
        else
            mutex = create(nameIn(L"Local", suffix), &code);
    }
    *busy = !mutex && code == ERROR_ALREADY_EXISTS;
    if (error)
        *error = mutex || *busy ? QString() : SystemError::text(int(code));
    return mutex ? qintptr(mutex) : -1;
}

void ScanLock::releaseName(qintptr name)
{
    if (name != -1)
        ::CloseHandle(HANDLE(name));
}

ScanLock::~ScanLock()
{
    unlock();
}

bool ScanLock::tryLock()
{
    if (handle != -1)
        return true;
    bool busy = false;
    failure.clear();
    handle = holdName(QString(), &busy, &failure);
    return handle != -1;
}

void ScanLock::unlock()
{
    releaseName(handle);
    handle = -1;
}

bool ScanLock::heldElsewhere()
{
    return exists(nameIn(L"Global", QString())) || exists(nameIn(L"Local", QString()));
}

QString ScanLock::holder()
{
    return QString(); // a mutex does not tell whose it is
}
