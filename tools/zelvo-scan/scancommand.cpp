#include "scancommand.h"

#include "broadcast.h"
#include "discovery.h"
#include "messages.h"
#include "replyreceiver.h"
#include "scanoutput.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QVariant>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int DefaultTimeoutMs = 1000;
constexpr int MaxTimeoutMs = 3600 * 1000;
constexpr int MaxBusyMs = 1200;
// As the window asks; the kernel caps it at net.core.rmem_max.
constexpr int ReceiveBufferSize = 4 * 1024 * 1024;

enum class Format { Table, Json, Csv };

struct Options
{
    Format format = Format::Table;
    int timeoutMs = DefaultTimeoutMs;
    QStringList interfaces;
};

void say(const QString &message)
{
    std::fprintf(stderr, "zelvo-scan: %s\n", message.toLocal8Bit().constData());
}

int usage(const QString &message)
{
    say(message);
    std::fputs("Try 'zelvo-scan --help' for more information.\n", stderr);
    return BadUsage;
}

bool write(const QByteArray &bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size())
        && std::fflush(stdout) == 0;
}

// Reads the options; a status to end with, or -1 to go on and scan.
int parse(const QStringList &arguments, Options &options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Broadcasts the Zelvo discovery request on UDP port 6123 out of every IPv4 broadcast interface, "
        "listens, and lists every switch that answered, one per line in the order they answered.\n"
        "Exit status: 0 when a switch answered, 1 when none did, 2 for bad usage, 3 when it cannot "
        "listen or send, 4 when the list cannot be written."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help."));
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, QStringLiteral("Shows the version."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Writes JSON Lines: one object per switch, with its sender and interface."));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("Writes CSV (RFC 4180, UTF-8) with a header row."));
    const QCommandLineOption interface({QStringLiteral("i"), QStringLiteral("interface")},
                                       QStringLiteral("Asks through interface <name> only; may be given more than once."),
                                       QStringLiteral("name"));
    const QCommandLineOption timeout({QStringLiteral("t"), QStringLiteral("timeout")},
                                     QStringLiteral("Listens for <ms> milliseconds (default %1).").arg(DefaultTimeoutMs),
                                     QStringLiteral("ms"), QString::number(DefaultTimeoutMs));
    parser.addOptions({help, version, json, csv, interface, timeout});

    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return SwitchesFound;
    }
    if (parser.isSet(version)) {
        std::printf("zelvo-scan %s\n", ZELVO_VERSION);
        return SwitchesFound;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (parser.isSet(json) && parser.isSet(csv))
        return usage(QStringLiteral("--json and --csv cannot be combined"));
    options.format = parser.isSet(json) ? Format::Json : parser.isSet(csv) ? Format::Csv : Format::Table;

    bool isNumber = false;
    options.timeoutMs = parser.value(timeout).toInt(&isNumber);
    if (!isNumber || options.timeoutMs < 1 || options.timeoutMs > MaxTimeoutMs)
        return usage(QStringLiteral("--timeout takes milliseconds from 1 to %1, not '%2'").arg(MaxTimeoutMs).arg(parser.value(timeout)));

    options.interfaces = parser.values(interface);
    QStringList existing;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &each : all)
        existing << each.name();
    for (const QString &name : qAsConst(options.interfaces))
        if (!existing.contains(name))
            return usage(QStringLiteral("there is no interface '%1'; this host has %2").arg(name, existing.join(QStringLiteral(", "))));
    return -1;
}

// Who is asked: every broadcast interface, or those named that can be.
// False where none of the named ones can.
bool chooseInterfaces(const Options &options, QVector<Discovery::BroadcastInterface> &chosen)
{
    chosen = Discovery::broadcastInterfaces();
    if (options.interfaces.isEmpty())
        return true;
    QVector<Discovery::BroadcastInterface> named;
    for (const Discovery::BroadcastInterface &each : qAsConst(chosen))
        if (options.interfaces.contains(each.name))
            named << each;
    for (const QString &name : options.interfaces) {
        const bool usable = std::any_of(named.cbegin(), named.cend(),
                                        [&](const Discovery::BroadcastInterface &each) { return each.name == name; });
        if (!usable)
            say(QStringLiteral("%1 is not asked: it is not up, connected, able to broadcast and given an IPv4 address").arg(name));
    }
    chosen = named;
    return !chosen.isEmpty();
}

} // namespace

int runScanCommand(const QStringList &arguments)
{
    Options options;
    const int ended = parse(arguments, options);
    if (ended >= 0)
        return ended;

    QVector<Discovery::BroadcastInterface> interfaces;
    if (!chooseInterfaces(options, interfaces)) {
        say(QStringLiteral("Cannot send the discovery request: none of the interfaces named can broadcast"));
        return CannotScan;
    }

    QUdpSocket socket;
    if (!socket.bind(DiscoveryPort, QAbstractSocket::ShareAddress)) {
        say(Discovery::cannotListenMessage(DiscoveryPort, socket.errorString()));
        return CannotScan;
    }
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferSize);
    ReplyReceiver receiver;
    // Busy for the first second at most: that is when a burst of answers
    // comes, and a longer --timeout should not keep a CPU busy.
    if (!receiver.start(socket.socketDescriptor(), {}, qMin(options.timeoutMs, MaxBusyMs))) {
        say(Discovery::cannotReadMessage(DiscoveryPort, receiver.errorString()));
        return CannotScan;
    }

    const Discovery::SendOutcome sent = Discovery::sendRequest(socket, DiscoveryPort, interfaces);
    if (!sent.message().isEmpty())
        say(sent.message());
    if (sent.sentNone())
        return CannotScan;

    std::this_thread::sleep_for(std::chrono::milliseconds(options.timeoutMs));
    receiver.stop();
    const qint64 lost = ReplyReceiver::kernelDrops(socket.socketDescriptor());
    socket.abort();

    QVector<ScanOutput::Row> rows;
    const QVector<ReceivedReply> replies = receiver.take(receiver.limit());
    rows.reserve(replies.size());
    QHash<int, QString> interfaceNames; // each asked of the system once, not once per reply
    for (const ReceivedReply &received : replies) {
        const int index = received.interfaceIndex;
        if (index > 0 && !interfaceNames.contains(index))
            interfaceNames.insert(index, QNetworkInterface::interfaceNameFromIndex(index));
        rows << ScanOutput::row(received, interfaceNames.value(index));
    }
    if (receiver.overLimit() > 0)
        say(Discovery::limitMessage(receiver.limit(), DiscoveryPort));
    if (lost > 0)
        say(Discovery::lostMessage(lost, DiscoveryPort));

    QByteArray out;
    switch (options.format) {
    case Format::Table:
        out = rows.isEmpty() ? QByteArray() : ScanOutput::table(rows);
        break;
    case Format::Json:
        out = ScanOutput::jsonLines(rows);
        break;
    case Format::Csv:
        out = ScanOutput::csv(rows, ::isatty(STDOUT_FILENO));
        break;
    }
    if (!write(out)) {
        say(QStringLiteral("cannot write the list: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return CannotWrite;
    }
    if (rows.isEmpty()) {
        say(QStringLiteral("no switch answered within %1 ms").arg(options.timeoutMs));
        return NoneAnswered;
    }
    return SwitchesFound;
}
