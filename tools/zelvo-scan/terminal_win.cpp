// zelvo-scan's system side on Windows: a console or a pipe/file on each
// standard handle, UTF-16 text for a console, UTF-8 bytes elsewhere, and
// Ctrl-C through the console's control handler.
#include "terminal.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace Terminal {

namespace {

DWORD handleId(Stream stream)
{
    return stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

// The console's modes as found, put back at exit: the console outlives us.
DWORD savedModes[2] = {0, 0};
bool modesChanged[2] = {false, false};

void restoreModes()
{
    for (int i = 0; i < 2; ++i)
        if (modesChanged[i])
            ::SetConsoleMode(::GetStdHandle(i == 0 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), savedModes[i]);
}

QString systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                                   : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return message;
}

std::function<void(int)> interruptHandler;
// The first interrupt and when it came (GetTickCount64); the thread that
// writes, for its stalled writes to be cancelled.
std::atomic<int> heard{0};
std::atomic<qint64> heardAtMs{0};
HANDLE writingThread = nullptr;

bool graceOver()
{
    return heard != 0 && qint64(::GetTickCount64()) >= heardAtMs + WriteGraceMs;
}

// Runs on a thread of the system's; the handler runs on the event loop's.
BOOL WINAPI onControl(DWORD event)
{
    int interrupt = SIGINT;
    switch (event) {
    case CTRL_C_EVENT:
        break;
    case CTRL_BREAK_EVENT:
        interrupt = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        interrupt = SIGTERM;
        break;
    default:
        return FALSE;
    }
    int none = 0;
    if (!heard.compare_exchange_strong(none, interrupt))
        return TRUE; // the first one's thread sees to the end
    heardAtMs = qint64(::GetTickCount64());
    QCoreApplication *application = QCoreApplication::instance();
    if (application)
        QMetaObject::invokeMethod(application, [interrupt] { interruptHandler(interrupt); }, Qt::QueuedConnection);
    // The event loop writes what was heard and ends the process. A write
    // that its reader does not take is cancelled once the grace is over,
    // and EndMs after the interrupt the process ends whatever it does (a
    // closing console would end it 5 s after anyway).
    ::Sleep(WriteGraceMs);
    while (qint64(::GetTickCount64()) < heardAtMs + EndMs) {
        if (writingThread)
            ::CancelSynchronousIo(writingThread);
        ::Sleep(20);
    }
    restoreModes();
    ::ExitProcess(CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

void guardStandardDescriptors()
{
    // A handle that is missing (started without a console or with one
    // closed) writes to nothing rather than failing.
    for (const DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE current = ::GetStdHandle(id);
        if (current && current != INVALID_HANDLE_VALUE)
            continue;
        const HANDLE null = ::CreateFileW(L"NUL", id == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (null != INVALID_HANDLE_VALUE)
            ::SetStdHandle(id, null);
    }
}

void useEnvironmentLocale()
{
    // Text for a console goes as UTF-16, whatever its code page. Windows
    // consoles obey the same escape sequences as a Linux terminal, once
    // asked to, and the table escapes what a terminal would obey: so they
    // are asked to, and the same text is safe on both.
    for (const Stream stream : {Stream::Output, Stream::Errors}) {
        const int i = stream == Stream::Output ? 0 : 1;
        const HANDLE handle = ::GetStdHandle(handleId(stream));
        DWORD mode = 0;
        if (!isTerminal(stream) || !::GetConsoleMode(handle, &mode) || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            continue;
        if (::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            savedModes[i] = mode;
            modesChanged[i] = true;
        }
    }
    static bool registered = false;
    if (!registered && (modesChanged[0] || modesChanged[1]))
        registered = std::atexit(restoreModes) == 0;
}

bool isTerminal(Stream stream)
{
    // A console, not a pipe, a file or NUL (a character device too).
    const HANDLE handle = ::GetStdHandle(handleId(stream));
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR
        && ::GetConsoleMode(handle, &mode);
}

int columns(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!isTerminal(stream) || !::GetConsoleScreenBufferInfo(::GetStdHandle(handleId(stream)), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool shows(Stream, uint codePoint)
{
    // A console takes all of Unicode as UTF-16; controls are the caller's.
    return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
}

QByteArray encode(Stream, const QString &text)
{
    return text.toUtf8(); // write() hands a console UTF-16
}

bool write(Stream stream, const QByteArray &bytes, QString *error)
{
    const HANDLE handle = ::GetStdHandle(handleId(stream));
    if (isTerminal(stream)) {
        const std::wstring text = QString::fromUtf8(bytes).toStdWString();
        size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const DWORD chunk = DWORD(qMin<size_t>(text.size() - done, 16384));
            if (graceOver() || !::WriteConsoleW(handle, text.data() + done, chunk, &written, nullptr) || written == 0) {
                if (error)
                    *error = graceOver() ? stalledReaderMessage() : systemMessage(::GetLastError());
                return false;
            }
            done += written;
        }
        return true;
    }
    // A pipe or a file gets the bytes as they are: UTF-8, "\n" unchanged.
    qint64 done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qint64>(bytes.size() - done, 1 << 20));
        if (graceOver() || !::WriteFile(handle, bytes.constData() + done, chunk, &written, nullptr) || written == 0) {
            if (error)
                *error = graceOver() ? stalledReaderMessage() : systemMessage(::GetLastError());
            return false;
        }
        done += written;
    }
    return true;
}

bool onInterrupt(std::function<void(int interrupt)> handler, QString *error)
{
    interruptHandler = std::move(handler);
    if (!writingThread)
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &writingThread, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    if (!::SetConsoleCtrlHandler(onControl, TRUE)) {
        if (error)
            *error = systemMessage(::GetLastError());
        return false;
    }
    return true;
}

int interruptHeard()
{
    return heard;
}

void endAsInterrupted(int)
{
    // As a program that Ctrl-C ends: cmd shows -1073741510.
    restoreModes();
    ::ExitProcess(CONTROL_C_EXIT);
}

} // namespace Terminal
