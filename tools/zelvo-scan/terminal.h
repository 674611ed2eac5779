#ifndef TERMINAL_H
#define TERMINAL_H

#include <QByteArray>
#include <QString>

#include <functional>

// What zelvo-scan needs of the system around it: its standard descriptors,
// whether one of them is a terminal and which characters that terminal can
// show, writing, and Ctrl-C. Everything else in zelvo-scan is the same on
// every platform (terminal_posix.cpp, terminal_win.cpp).
namespace Terminal {

enum class Stream { Output, Errors }; // standard output, standard error

// Opens the null device on any of descriptors 0, 1 and 2 that is closed,
// so that no socket or eventfd opened later takes its number and gets the
// list or the diagnostics. Call first thing, before anything opens a file.
void guardStandardDescriptors();

// Takes the character set from the environment (LC_ALL, LC_CTYPE, LANG).
void useEnvironmentLocale();

bool isTerminal(Stream stream);

// The width of the terminal on `stream`, in columns; 0 where there is none
// or it cannot be told.
int columns(Stream stream);

// Whether a terminal on `stream` can show `codePoint` as itself: its
// character set has it, and it is not one byte that a terminal would take
// for a control (0x80 to 0x9F are C1 controls on an 8-bit terminal; within
// a multibyte character, as in GB18030, they are not).
// Control characters themselves are for the caller to escape.
bool shows(Stream stream, uint codePoint);

// `text`, every character of which shows() accepts, as the bytes for
// write() to a terminal on `stream`.
QByteArray encode(Stream stream, const QString &text);

// Writes all of `bytes`; false, with the system's words in `error`, where
// it cannot. Once an interrupt has come (see onInterrupt), it gives up on
// what the stream has not taken WriteGraceMs after it: a reader that stopped
// reading cannot keep the process from ending.
bool write(Stream stream, const QByteArray &bytes, QString *error = nullptr);

// How long after an interrupt writes still wait for a slow reader, and
// when the process ends as interrupted whatever it is doing: an interrupt
// ends it within about a second, even with its output stalled.
constexpr int WriteGraceMs = 800;
constexpr int EndMs = 1200;

// What write() says where it gives up so.
inline QString stalledReaderMessage()
{
    return QStringLiteral("its reader took nothing for %1 s after the interrupt").arg(WriteGraceMs / 1000.0);
}

// From now on an interrupt (SIGINT, SIGTERM or SIGHUP, Ctrl-C or Ctrl-Break)
// runs `handler` with its number on the thread that runs the event loop,
// once; a QCoreApplication must exist. So does the end of the reader of
// standard output (a pipe into "head -1"), as SIGPIPE, where the platform
// can tell. EndMs after an interrupt the process ends as interrupted (see
// endAsInterrupted) if it has not ended yet. False, with the reason in
// `error`, where it cannot be set up.
bool onInterrupt(std::function<void(int interrupt)> handler, QString *error = nullptr);

// The interrupt that came, 0 while none has: one may come while a write
// keeps the event loop from running the handler.
int interruptHeard();

// Ends the process as `interrupt` would have without a handler, so that
// the caller sees the usual status (130 for SIGINT, 143 for SIGTERM, ...).
[[noreturn]] void endAsInterrupted(int interrupt);

} // namespace Terminal

#endif // TERMINAL_H
