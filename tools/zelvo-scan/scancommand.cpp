#include "scancommand.h"

#include "broadcast.h"
#include "discovery.h"
#include "interfacename.h"
#include "messages.h"
#include "plaintext.h"
#include "scanoutput.h"
#include "search.h"
#include "terminal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <algorithm>

namespace {

constexpr int DefaultTimeoutMs = 1000;
constexpr int MaxTimeoutMs = 3600 * 1000;

using Terminal::Stream;

enum class Format { Table, Json, Csv };

struct Options
{
    Format format = Format::Table;
    int timeoutMs = DefaultTimeoutMs;
    QStringList interfaces;
};

// What a terminal on `stream` can show; where no terminal is written to,
// everything.
ScanOutput::Shows showsOn(Stream stream)
{
    if (!Terminal::isTerminal(stream))
        return ScanOutput::Shows();
    return [stream](uint c) { return Terminal::shows(stream, c); };
}

// `text`, already made safe for `stream`, as the bytes to write there.
QByteArray bytesFor(Stream stream, const QString &text)
{
    return Terminal::isTerminal(stream) ? Terminal::encode(stream, text) : text.toUtf8();
}

// Lines of our own (help, version) for `stream`. Only the program's path
// in them comes from elsewhere: it is made safe too, but its backslashes
// stay single, so that a Windows path reads as Windows shows it.
bool writeLines(Stream stream, const QString &text, QString *error)
{
    const ScanOutput::Shows shows = showsOn(stream);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        QStringList parts = line.split(QLatin1Char('\\'));
        for (QString &part : parts)
            part = PlainText::escaped(part, shows);
        line = parts.join(QLatin1Char('\\'));
    }
    return Terminal::write(stream, bytesFor(stream, lines.join(QLatin1Char('\n'))), error);
}

// A message may carry texts from elsewhere (interface names, the system's
// words), so it is made terminal-safe wherever it goes.
void say(const QString &message)
{
    const QString line = PlainText::escaped(QStringLiteral("zelvo-scan: ") + message, showsOn(Stream::Errors));
    Terminal::write(Stream::Errors, bytesFor(Stream::Errors, line + QLatin1Char('\n')));
}

int usage(const QString &message)
{
    say(message);
    Terminal::write(Stream::Errors, "Try 'zelvo-scan --help' for more information.\n");
    return BadUsage;
}

int cannotWrite(const QString &error)
{
    say(QStringLiteral("cannot write the list: %1").arg(error));
    return CannotWrite;
}

// Each interface's name as the system spells it (see interfacename.h).
QStringList interfaceNames()
{
    QStringList names;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &each : all) {
        const QString name = interfaceName(each.index());
        names << (name.isEmpty() ? each.name() : name);
    }
    return names;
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
    if (parser.isSet(help) || parser.isSet(version)) {
        const QString text = parser.isSet(help) ? parser.helpText()
                                                : QStringLiteral("zelvo-scan %1\n").arg(QLatin1String(ZELVO_VERSION));
        QString error;
        if (!writeLines(Stream::Output, text, &error)) {
            say(QStringLiteral("cannot write the %1: %2").arg(parser.isSet(help) ? QStringLiteral("help") : QStringLiteral("version"), error));
            return CannotWrite;
        }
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
    const QStringList existing = interfaceNames();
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
    Terminal::useEnvironmentLocale();
    Options options;
    const int ended = parse(arguments, options);
    if (ended >= 0)
        return ended;

    QVector<Discovery::BroadcastInterface> interfaces;
    if (!chooseInterfaces(options, interfaces)) {
        say(QStringLiteral("Cannot send the discovery request: none of the interfaces named can broadcast"));
        return CannotScan;
    }

    QEventLoop loop;
    QUdpSocket socket;
    // The reading thread wakes this one once its busy time is over.
    Search search(socket, DiscoveryPort, [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); }, say);
    search.waitForTurn();
    // Busy for the first second at most: that is when a burst of answers
    // comes, and a longer --timeout should not keep it so.
    if (!search.begin(qMin(options.timeoutMs, Search::BusyMs)))
        return CannotScan;
    if (search.ask(interfaces).sentNone())
        return CannotScan;

    // JSON and CSV go out as each switch answers, so that a pipe sees them
    // live; the table needs every width first.
    const ScanOutput::Shows shows = showsOn(Stream::Output);
    const bool onTerminal = Terminal::isTerminal(Stream::Output);
    QString writeError;
    const auto put = [&](const QString &text) {
        return writeError.isEmpty() && Terminal::write(Stream::Output, bytesFor(Stream::Output, text), &writeError);
    };
    if (options.format == Format::Csv)
        put(ScanOutput::csvHeader());

    QVector<ScanOutput::Row> rows;
    QHash<int, QString> names; // each asked of the system once, not once per reply
    int heard = 0;
    const auto takeQueued = [&] {
        const QVector<ReceivedReply> replies = search.take(search.limit());
        for (const ReceivedReply &received : replies) {
            if (!writeError.isEmpty()) { // the list is cut short: counted, not made
                ++heard;
                continue;
            }
            const int index = received.interfaceIndex;
            if (index > 0 && !names.contains(index))
                names.insert(index, interfaceName(index));
            const ScanOutput::Row row = ScanOutput::row(received, names.value(index));
            ++heard;
            if (options.format == Format::Json)
                put(QString::fromLatin1(ScanOutput::jsonLine(row)));
            else if (options.format == Format::Csv)
                put(ScanOutput::csvRecord(row, onTerminal ? &shows : nullptr));
            else
                rows << row;
        }
    };

    int interrupted = 0;
    QString interruptError;
    if (!Terminal::onInterrupt([&](int interrupt) { interrupted = interrupt; loop.quit(); }, &interruptError))
        say(QStringLiteral("Ctrl-C will lose what was heard: %1").arg(interruptError));
    bool timeUp = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { timeUp = true; loop.quit(); });
    deadline.start(options.timeoutMs);
    QElapsedTimer clock;
    clock.start();
    QTimer taker;
    QObject::connect(&taker, &QTimer::timeout, &loop, &QEventLoop::quit);
    taker.start(Search::TakeIntervalMs);
    while (!interrupted && !timeUp && writeError.isEmpty()) {
        loop.exec();
        // With one usable CPU, writing the list while answers pour in would
        // take that CPU from the reading thread: the queue waits until they
        // pause.
        if (!search.holdOff(taker.isActive()))
            takeQueued();
        if (clock.elapsed() > Search::BusyMs)
            taker.stop(); // the receiver wakes the loop from now on
    }
    taker.stop();
    // One that came while a write kept the loop from its handler.
    if (!interrupted)
        interrupted = Terminal::interruptHeard();

    search.finish();
    search.awaitListeners();
    takeQueued();
    if (options.format == Format::Table && !rows.isEmpty())
        put(ScanOutput::table(rows, shows, Terminal::columns(Stream::Output)));
    if (!writeError.isEmpty()) {
        const int status = cannotWrite(writeError);
        if (interrupted) // what cut the list short ends the process, as it would have
            Terminal::endAsInterrupted(interrupted);
        return status;
    }
    if (interrupted)
        Terminal::endAsInterrupted(interrupted);
    if (heard == 0) {
        say(QStringLiteral("no switch answered within %1 ms").arg(options.timeoutMs));
        return NoneAnswered;
    }
    return SwitchesFound;
}
