// A netsh.exe that fails, as where no firewall service runs, and appends
// each command line it is given to netsh-calls.txt beside it (UTF-8): the
// Wine stage puts it in place of Wine's own, which does nothing and says
// it succeeded, to see the rules the installer adds and the uninstaller
// deletes, and that a failure stops neither.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int main()
{
    wchar_t path[MAX_PATH + 32] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t *slash = std::wcsrchr(path, L'\\');
    if (length == 0 || length >= MAX_PATH || !slash)
        return 2;
    std::wcscpy(slash + 1, L"netsh-calls.txt");
    const wchar_t *line = ::GetCommandLineW();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size_t(size) : 0, '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, line, -1, &text[0], size, nullptr, nullptr);
    if (FILE *calls = ::_wfopen(path, L"ab")) {
        std::fprintf(calls, "%s\n", text.c_str());
        std::fclose(calls);
    }
    std::fprintf(stderr, "The firewall service is not running.\n");
    return 1;
}
