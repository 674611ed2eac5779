#include "terminal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <langinfo.h>
#include <thread>

namespace Terminal {

namespace {

int descriptor(Stream stream)
{
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

// Asked each time: the character set is the locale's, which a program (or
// a test) may set more than once.
bool utf8Locale()
{
    const char *codeset = ::nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The pipe that the signal handler wakes the event loop (and a write
// waiting for its reader) through; the handler may only make
// async-signal-safe calls.
int interruptPipe[2] = {-1, -1};
// The first interrupt, and when it came (CLOCK_MONOTONIC, ms).
std::atomic<int> heard{0};
std::atomic<qint64> heardAtMs{0};
// Posted at the first interrupt, for the thread that ends the process at
// EndMs after it.
sem_t lastResort;

qint64 monotonicMs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void onSignal(int number)
{
    const int saved = errno;
    int none = 0;
    if (heard.compare_exchange_strong(none, number)) {
        heardAtMs = monotonicMs();
        ::sem_post(&lastResort);
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    if (::write(interruptPipe[1], &byte, 1) < 0) {
        // The pipe is full: an interrupt is already on its way.
    }
    errno = saved;
}

// Waits for the first interrupt, then gives the event loop EndMs to end
// the process, and ends it where it has not: a write into a stalled
// terminal, or anything else that keeps the loop from its handler, cannot
// keep it running.
void startLastResort()
{
    if (::sem_init(&lastResort, 0, 0) != 0)
        return;
    std::thread([] {
        while (::sem_wait(&lastResort) != 0 && errno == EINTR) {
        }
        const qint64 end = heardAtMs + EndMs;
        for (qint64 now = monotonicMs(); now < end; now = monotonicMs()) {
            const qint64 left = end - now;
            const timespec pause = {time_t(left / 1000), long(left % 1000) * 1000000};
            ::nanosleep(&pause, nullptr);
        }
        endAsInterrupted(heard);
    }).detach();
}

// Whether writes to `fd` can wait on a reader (a pipe, socket or
// terminal), so that they go in pieces that poll() says fit, and never
// block past an interrupt's grace; a file or /dev/null never waits long.
bool mayStall(int fd)
{
    struct stat status = {};
    return ::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)
        && !(S_ISCHR(status.st_mode) && !::isatty(fd));
}

// Waits until `fd` takes more, or an interrupt's grace is over; false then.
bool waitForRoom(int fd)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {interruptPipe[0], POLLIN, 0}};
        const bool interrupted = heard != 0;
        int timeoutMs = -1;
        if (interrupted)
            timeoutMs = int(qMax<qint64>(0, heardAtMs + WriteGraceMs - monotonicMs()));
        // Before an interrupt, its pipe wakes the wait; after, the grace ends it.
        const int ready = ::poll(fds, interrupted || interruptPipe[0] < 0 ? 1 : 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return true; // let write() tell what is wrong
        if (ready > 0 && fds[0].revents)
            return true;
        if (ready == 0 && interrupted)
            return false;
    }
}

constexpr int Interrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Where standard output is a pipe or socket, waits on a thread of its own
// for its reader to go (poll reports POLLERR on a pipe nobody reads), and
// then interrupts as SIGPIPE: otherwise "| head -1" would wait for the
// whole --timeout, until the next write found the pipe closed.
void watchReader()
{
    struct stat output = {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || !(S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode)))
        return;
    std::thread([] {
        pollfd reader = {STDOUT_FILENO, 0, 0};
        while (::poll(&reader, 1, -1) < 0 && errno == EINTR) {
        }
        if (reader.revents & (POLLERR | POLLHUP))
            onSignal(SIGPIPE);
    }).detach();
}

} // namespace

void guardStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is the one that is closed.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void useEnvironmentLocale()
{
    std::setlocale(LC_CTYPE, "");
}

bool isTerminal(Stream stream)
{
    return ::isatty(descriptor(stream)) == 1;
}

int columns(Stream stream)
{
    winsize size = {};
    return ::ioctl(descriptor(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool shows(Stream, uint codePoint)
{
    if (codePoint < 0x80)
        return true;
    if (utf8Locale())
        return codePoint <= 0x10FFFF && (codePoint < 0xD800 || codePoint > 0xDFFF);
    // What the locale's character set makes of it, if it has it at all.
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t length = std::wcrtomb(bytes, wchar_t(codePoint), &state);
    if (length == std::size_t(-1))
        return false;
    // A single byte from 0x80 to 0x9F is a C1 control to a terminal. In a
    // multibyte character (GB18030's "\x81\x30\x89\x38" for "ß", Shift_JIS,
    // Big5) such bytes are part of the character, which the terminal decodes
    // as a whole.
    const auto first = static_cast<unsigned char>(bytes[0]);
    return !(length == 1 && first >= 0x80 && first <= 0x9F);
}

QByteArray encode(Stream, const QString &text)
{
    if (utf8Locale())
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    const QVector<uint> points = text.toUcs4();
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    for (const uint c : points) {
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        const std::size_t length = std::wcrtomb(bytes, wchar_t(c), &state);
        if (length == std::size_t(-1)) {
            state = std::mbstate_t{};
            out += '?'; // the caller kept to what shows(): never reached
            continue;
        }
        out.append(bytes, int(length));
    }
    return out;
}

bool write(Stream stream, const QByteArray &bytes, QString *error)
{
    const int fd = descriptor(stream);
    static const bool stalls[2] = {mayStall(STDOUT_FILENO), mayStall(STDERR_FILENO)};
    const bool waits = stalls[stream == Stream::Output ? 0 : 1];
    qint64 done = 0;
    while (done < bytes.size()) {
        qint64 piece = bytes.size() - done;
        if (waits) {
            if (!waitForRoom(fd)) {
                if (error)
                    *error = stalledReaderMessage();
                return false;
            }
            piece = qMin<qint64>(piece, PIPE_BUF); // what a pipe that polls writable takes at once
        }
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(piece));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(written < 0 ? errno : EIO));
            return false;
        }
        done += written;
    }
    return true;
}

bool onInterrupt(std::function<void(int)> handler, QString *error)
{
    if (interruptPipe[0] < 0 && ::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    auto *notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, handler = std::move(handler)] {
        unsigned char byte = 0;
        if (::read(interruptPipe[0], &byte, 1) != 1)
            return;
        notifier->setEnabled(false); // once
        handler(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : Interrupts) {
        // One ignored from the start (nohup's SIGHUP) stays ignored.
        struct sigaction before = {};
        if (::sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
    }
    watchReader();
    startLastResort();
    return true;
}

int interruptHeard()
{
    return heard;
}

void endAsInterrupted(int interrupt)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(interrupt, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, interrupt);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(interrupt);
    ::_exit(128 + interrupt); // where the signal is ignored after all
}

} // namespace Terminal
