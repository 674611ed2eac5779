// Measures scans with many switches answering. Run through bench/run.sh,
// which builds the isolated network this needs; every mode but "feed"
// broadcasts or floods.
//
//   scanbench scan [WAIT_MS]   one real scan by the window, clicked WAIT_MS after
//                              it opens; prints what it listed
//   scanbench bare             a bare receive loop for one second, the limit
//   scanbench batch            the same loop reading 64 datagrams per recvmmsg
//   scanbench spin             the batch loop, but not sleeping in poll() while
//                              datagrams came in the last 20 ms
//   scanbench flood ADDR SECS  send replies to ADDR:6123 as fast as possible
//   scanbench feed N           a scan fed N replies over loopback, for the
//                              cost of growing the table

#include "discovery.h"
#include "mainwindow.h"
#include "replysender.h"
#include "startup.h"
#include "testreplies.h"
#include "windowprobe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The description of every flooding reply, to tell them from the switches'.
const char FloodText[] = "flood";

double cpuMs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double threadCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

// Every thread of the process: the window's and the receiver's.
double processCpuMs()
{
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

// Datagrams dropped by the kernel on sockets bound to port 6123, and the
// bytes still queued there unread.
long long portDrops(long long *queued = nullptr)
{
    // The window's socket is a dual-stack one, listed in udp6.
    QFile file(QStringLiteral("/proc/net/udp"));
    QFile file6(QStringLiteral("/proc/net/udp6"));
    if (!file.open(QIODevice::ReadOnly) || !file6.open(QIODevice::ReadOnly))
        return -1;
    long long drops = 0;
    for (const QByteArray &line : (file.readAll() + file6.readAll()).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 13 && fields.at(1).endsWith(":17EB")) {
            drops += fields.last().toLongLong();
            if (queued)
                *queued += fields.at(4).split(':').last().toLongLong(nullptr, 16);
        }
    }
    return drops;
}

long long statusKb(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).simplified().split(' ').first().toLongLong();
    return -1;
}

struct Scanner
{
    MainWindow window;
    QPushButton *button = nullptr;
    QTableWidget *table = nullptr;
    long long drops = -1;
    long long queued = 0;
    QElapsedTimer ticks;
    double longestTickGapMs = 0;
    double clickMs = 0;

    Scanner()
    {
        button = Probe::button(&window);
        table = Probe::deviceTable(&window);
        // At 100 the last tick has not yet closed the socket.
        QObject::connect(Probe::progress(&window), &QProgressBar::valueChanged,
                         [this](int value) {
                             // The rhythm: the longest wait between two ticks.
                             if (value > 0 && ticks.isValid())
                                 longestTickGapMs = qMax(longestTickGapMs, double(ticks.nsecsElapsed()) / 1e6);
                             ticks.start();
                             if (value == 100)
                                 drops = portDrops(&queued);
                         });
        window.show();
        QApplication::processEvents();
    }

    int listed() const
    {
        int rows = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 1) && !table->item(row, 1)->text().isEmpty())
                ++rows;
        return rows;
    }

    // The rows of the switches that answered, not of the flooder.
    int real() const
    {
        int rows = 0;
        for (int row = 0; row < table->rowCount(); ++row)
            if (table->item(row, 3) && !table->item(row, 3)->text().isEmpty()
                && table->item(row, 3)->text() != QLatin1String(FloodText))
                ++rows;
        return rows;
    }

    // Runs one scan; returns its length in ms (to the button enabled
    // again), the GUI thread's CPU time, and when the last row was listed,
    // which may be after the scan's end.
    void scan(double &lengthMs, double &cpuMs, double *listedMs = nullptr, double *processMs = nullptr)
    {
        QElapsedTimer clock;
        const double cpuBefore = threadCpuMs();
        const double processBefore = processCpuMs();
        clock.start();
        button->click();
        clickMs = double(clock.nsecsElapsed()) / 1e6; // the click's own work: clearing the table, binding, asking
        while (!button->isEnabled())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        lengthMs = double(clock.nsecsElapsed()) / 1e6;
        // What was read by the last tick is listed after it: wait until the
        // row count has held for 100 ms.
        int rows = table->rowCount();
        double lastRowMs = lengthMs;
        QElapsedTimer held;
        held.start();
        while (!held.hasExpired(100)) {
            QTest::qWait(10); // sleeps between events: no CPU of its own in the figure
            if (table->rowCount() != rows) {
                rows = table->rowCount();
                lastRowMs = double(clock.nsecsElapsed()) / 1e6;
                held.restart();
            }
        }
        cpuMs = threadCpuMs() - cpuBefore;
        if (processMs)
            *processMs = processCpuMs() - processBefore;
        if (listedMs)
            *listedMs = lastRowMs;
    }
};

int scanMode(int waitMs)
{
    Scanner scanner;
    QElapsedTimer opened;
    opened.start();
    while (opened.elapsed() < waitMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const long long beforeClickKb = statusKb("VmHWM:");
    double length = 0;
    double cpu = 0;
    double listedAt = 0;
    double process = 0;
    scanner.scan(length, cpu, &listedAt, &process);
    std::printf("listed=%d real=%d length_ms=%.1f listed_ms=%.1f tick_gap_ms=%.1f click_ms=%.1f cpu_ms=%.1f process_cpu_ms=%.1f drops=%lld queued_bytes=%lld vmhwm_before_click_kb=%lld "
                "vmhwm_kb=%lld vmrss_kb=%lld\n",
                scanner.listed(), scanner.real(), length, listedAt, scanner.longestTickGapMs, scanner.clickMs, cpu, process, scanner.drops, scanner.queued, beforeClickKb,
                statusKb("VmHWM:"), statusKb("VmRSS:"));
    return 0;
}

int openPort6123()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    const int buffer = 4 * 1024 * 1024; // as the window asks for
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(DiscoveryPort);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        std::perror("bind");
        return -1;
    }
    return fd;
}

enum class Loop { Single, Batch, Spin };

// A receive loop that does nothing but count, one datagram per call or
// (batch) 64 per recvmmsg: what the kernel delivers with this buffer. The
// spinning one is the batch loop that sleeps in poll() only after 20 ms
// without a datagram.
int bareMode(Loop loop)
{
    const bool batch = loop != Loop::Single;
    const double cpuBefore = processCpuMs();
    const int fd = openPort6123();
    if (fd < 0)
        return 1;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(DiscoveryPort);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const QByteArray request = Discovery::request();
    sendto(fd, request.constData(), size_t(request.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);

    constexpr int Slots = 64;
    constexpr int SlotSize = 512;
    static char buffers[Slots][SlotSize];
    iovec vectors[Slots];
    mmsghdr messages[Slots];
    for (int i = 0; i < Slots; ++i) {
        vectors[i] = {buffers[i], SlotSize};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    QElapsedTimer clock;
    clock.start();
    int listed = 0;
    int real = 0;
    qint64 firstUs = -1;
    qint64 lastUs = -1;
    qint64 lastDatagramMs = -1000;
    while (clock.elapsed() < 1000) {
        pollfd p = {fd, POLLIN, 0};
        const bool spinning = loop == Loop::Spin && clock.elapsed() - lastDatagramMs < 20;
        if (poll(&p, 1, spinning ? 0 : int(1000 - clock.elapsed())) <= 0)
            continue;
        const int count = batch ? recvmmsg(fd, messages, Slots, MSG_DONTWAIT, nullptr) : 1;
        if (count > 0)
            lastDatagramMs = clock.elapsed();
        if (!batch)
            messages[0].msg_len = unsigned(recv(fd, buffers[0], SlotSize, 0));
        for (int i = 0; i < count; ++i) {
            const char *data = buffers[i];
            if (int(messages[i].msg_len) >= DatagramSize && quint8(data[0]) == ReplyType) {
                ++listed;
                if (std::strcmp(data + offsetof(DeviceReply, description), FloodText) != 0)
                    ++real;
                lastUs = clock.nsecsElapsed() / 1000;
                if (firstUs < 0)
                    firstUs = lastUs;
            }
        }
    }
    std::printf("listed=%d real=%d drops=%lld first_us=%lld last_us=%lld cpu_ms=%.1f\n", listed, real, portDrops(), firstUs,
                lastUs, processCpuMs() - cpuBefore);
    close(fd);
    return 0;
}

int floodMode(const char *address, double seconds)
{
    ReplySender flooder(address);
    if (!flooder.isValid()) {
        std::fprintf(stderr, "scanbench: not an IPv4 address: %s\n", address);
        return 2;
    }
    const QByteArray datagram = Discovery::encode(testReply(0, "", "", FloodText, ""));
    QElapsedTimer clock;
    clock.start();
    long long sent = 0;
    while (clock.elapsed() < qint64(seconds * 1000))
        if (flooder.send(datagram))
            ++sent;
    std::printf("flood_sent=%lld rate_per_s=%.0f\n", sent, double(sent) / seconds);
    return 0;
}

int feedMode(int count)
{
    Scanner scanner;
    double length = 0;
    double idleCpu = 0;
    scanner.scan(length, idleCpu); // what a scan costs without replies

    // 200 replies every 5 ms, well within the buffer and the second.
    std::atomic<bool> go{false};
    std::thread sender([&] {
        ReplySender feeder;
        while (!go)
            std::this_thread::yield();
        for (int n = 0; n < count; ++n) {
            feeder.send(Discovery::encode(numberedReply(n)));
            if (n % 200 == 199)
                usleep(5000);
        }
    });
    QTimer::singleShot(20, [&] { go = true; });
    double cpu = 0;
    scanner.scan(length, cpu);
    sender.join();
    const int listed = scanner.listed();
    std::printf("fed=%d listed=%d cpu_ms=%.1f idle_cpu_ms=%.1f us_per_row=%.2f\n", count, listed, cpu, idleCpu,
                listed ? (cpu - idleCpu) * 1000.0 / listed : 0.0);
    return listed == count ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "bare" || mode == "batch" || mode == "spin")
        return bareMode(mode == "bare" ? Loop::Single : mode == "batch" ? Loop::Batch : Loop::Spin);
    if (mode == "flood" && argc == 4)
        return floodMode(argv[2], std::atof(argv[3]));

    prepareStartup(); // as the program does
    QApplication app(argc, argv);
    if (mode == "scan")
        return scanMode(argc > 2 ? std::atoi(argv[2]) : 0);
    if (mode == "feed" && argc == 3)
        return feedMode(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: scanbench scan [WAIT_MS] | bare | batch | spin | flood ADDRESS SECONDS | feed N\n");
    return 2;
}
