#include "csvreader.h"
#include "lab.h"
#include "simprocess.h"

#include "scanlock.h"

#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// zelvo-scan on a tool host with three segments (tools/netlab.sh --segments
// 3), its output read back as a program would read it.

namespace {

const char *const Segments[] = {"a", "b", "c"};
const char *const Subnets[] = {"192.0.2", "198.51.100", "203.0.113"};

using Rows = QList<QStringList>; // each switch's five texts, as the window shows them

// JSON's keys, in JSON's order.
const QStringList CsvHeader = {"model", "model_name", "ipv4", "mac", "description", "location",
                               "word1", "word2", "sender", "sender_port", "interface"};

struct Run
{
    int status = -1; // -1: it crashed or hung
    bool hung = false;
    QByteArray out;
    QByteArray err;
};

// `shell`: a command for sh that runs zelvo-scan ("$@") in a setting of its own.
Run zelvoScan(const QStringList &arguments, const QString &shell = QString())
{
    QProcess process;
    if (shell.isEmpty())
        process.start(QStringLiteral(ZELVO_SCAN_PATH), arguments);
    else
        process.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), shell, QStringLiteral("sh"),
                                                             QStringLiteral(ZELVO_SCAN_PATH)} + arguments);
    Run run;
    run.hung = !process.waitForFinished(20000);
    // What it said before it crashed counts too: starved of descriptors,
    // Qt 6 aborts where it cannot make an event dispatcher's pipe, after
    // zelvo-scan has told why it cannot search.
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (!run.hung && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    return run;
}

// zelvo-scan on a terminal of its own (script(1) gives it a pseudo-terminal
// for standard output and error) under `locale`: every byte the terminal got.
QByteArray onTerminal(const QStringList &arguments, const QString &locale)
{
    QStringList words = {QStringLiteral(ZELVO_SCAN_PATH)};
    words += arguments;
    for (QString &word : words)
        word = QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    process.setProcessEnvironment(environment);
    // As wide as the widest table, whatever terminal the tests run from.
    process.start(QStringLiteral("script"),
                  {"-qec", QStringLiteral("stty cols 200 2>/dev/null; exec ") + words.join(QLatin1Char(' ')), "/dev/null"});
    if (!process.waitForFinished(20000))
        return QByteArray();
    return process.readAllStandardOutput();
}

// zelvo-scan through sh, for what only a shell sets up (closed descriptors,
// /dev/full); its exit status.
int throughShell(const QString &redirected)
{
    QProcess process;
    process.start(QStringLiteral("sh"), {"-c", QStringLiteral("exec \"$0\" %1").arg(redirected), ZELVO_SCAN_PATH});
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// The table: columns start where the header's names start.
Rows parseTable(const QByteArray &bytes, bool *ok)
{
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    *ok = lines.size() >= 2 && lines.last().isEmpty();
    if (!*ok)
        return {};
    const QString header = lines.first();
    const QStringList names = {"Device", "IP", "MAC", "Device description", "Device Location"};
    QList<int> starts;
    int from = 0;
    for (const QString &name : names) {
        from = header.indexOf(name, from);
        starts << from;
        from += name.size();
    }
    *ok = !starts.contains(-1) && starts.first() == 0;
    Rows rows;
    for (int n = 1; n + 1 < lines.size(); ++n) {
        QStringList cells;
        for (int column = 0; column < 5; ++column) {
            const int end = column < 4 ? starts.at(column + 1) : -1;
            cells << lines.at(n).mid(starts.at(column), end < 0 ? -1 : end - starts.at(column)).trimmed();
        }
        rows << cells;
    }
    return rows;
}

} // namespace

class tst_ZelvoScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void formats_data();
    void formats();
    void jsonSenders();
    void interfaceOption_data();
    void interfaceOption();
    void exitStatus_data();
    void exitStatus();
    void timeout();
    void otherListener_data();
    void otherListener();
    void noDescriptorToRead();
    void terminalSafety();
    void narrowTerminal_data();
    void narrowTerminal();
    void streamsAndKeepsWhatItHeard_data();
    void streamsAndKeepsWhatItHeard();
    void interruptWithOutputStalled_data();
    void interruptWithOutputStalled();
    void standardDescriptors_data();
    void standardDescriptors();
    void interfaceNames();
    void helpNamesTheProgram();
    void twoSearches_data();
    void twoSearches();
    void otherListeners_data();
    void otherListeners();
    void namedLikeOurs();
    void listenersFromTheKernel();
    void lockWords_data();
    void lockWords();

private:
    // Two switches on each segment, on the segment's own addresses, with
    // texts that need quoting; returns them per segment.
    QMap<QString, Rows> startSegments();
    SimProcess *startSim(const QString &host, const QJsonArray &devices, const QStringList &options = {});

    int segments = 0;
    QTemporaryDir dir;
    std::vector<std::unique_ptr<SimProcess>> sims;
};

void tst_ZelvoScan::initTestCase()
{
    segments = qEnvironmentVariableIntValue("ZELVO_LAB_SEGMENTS");
    QVERIFY2(segments == 3, "run through tools/netlab.sh --segments 3");
    QVERIFY(dir.isValid());
}

void tst_ZelvoScan::cleanup()
{
    sims.clear();
    Lab::allowOutput(); // where a test dropped some
}

SimProcess *tst_ZelvoScan::startSim(const QString &host, const QJsonArray &devices, const QStringList &options)
{
    QFile file(dir.filePath(host + QStringLiteral(".json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(devices).toJson()) < 0)
        return nullptr;
    file.close();
    sims.push_back(std::make_unique<SimProcess>());
    if (!sims.back()->start(QStringList{"--devices", file.fileName()} + options, host))
        return nullptr;
    return sims.back().get();
}

QMap<QString, Rows> tst_ZelvoScan::startSegments()
{
    QMap<QString, Rows> expected;
    for (int s = 0; s < segments; ++s) {
        const QString segment = QString::fromLatin1(Segments[s]);
        const QString ip = QStringLiteral("%1.%2").arg(Subnets[s]);
        const QJsonArray devices = {
            QJsonObject{{"model", 4}, {"ip", ip.arg(50)}, {"mac", QStringLiteral("00:1A:2B:0%1:00:01").arg(s)},
                        {"description", QString::fromUtf8("Коммутатор, \"ядро\" %1").arg(segment)},
                        {"location", QString::fromUtf8("Этаж 2,\nшкаф \"Б\"")}},
            QJsonObject{{"model", 200}, {"ip", ip.arg(51)}, {"mac", QStringLiteral("00:1A:2B:0%1:00:02").arg(s)},
                        {"description", QStringLiteral("plain %1").arg(segment)}, {"location", QString()}},
        };
        if (!startSim(QStringLiteral("sw-%1").arg(segment) + QLatin1Char('1'), devices))
            return {};
        expected[segment] = {
            {"Zelvo-200", ip.arg(50), QStringLiteral("00:1A:2B:0%1:00:01").arg(s),
             QString::fromUtf8("Коммутатор, \"ядро\" %1").arg(segment), QString::fromUtf8("Этаж 2,\nшкаф \"Б\"")},
            {QString(), ip.arg(51), QStringLiteral("00:1A:2B:0%1:00:02").arg(s), QStringLiteral("plain %1").arg(segment), QString()},
        };
    }
    return expected;
}

void tst_ZelvoScan::formats_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("table") << QString();
    QTest::newRow("json") << QStringLiteral("--json");
    QTest::newRow("csv") << QStringLiteral("--csv");
}

void tst_ZelvoScan::formats()
{
    QFETCH(QString, format);
    const QMap<QString, Rows> perSegment = startSegments();
    QCOMPARE(perSegment.size(), segments);
    Rows expected;
    for (const Rows &rows : perSegment)
        expected += rows;

    const Run run = zelvoScan(format.isEmpty() ? QStringList() : QStringList{format});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.err.isEmpty(), run.err.constData()); // nothing to warn about

    Rows rows;
    bool ok = false;
    if (format == QLatin1String("--json")) {
        const QList<QByteArray> lines = run.out.split('\n');
        QVERIFY(lines.last().isEmpty());
        for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
            QJsonParseError error;
            const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + QLatin1String(": ") + line));
            rows << QStringList{object.value("model_name").toString(), object.value("ipv4").toString(),
                                object.value("mac").toString(), object.value("description").toString(),
                                object.value("location").toString()};
            QCOMPARE(object.value("model").toInt(), rows.last().at(0).isEmpty() ? 200 : 4);
            QCOMPARE(object.value("model_name").isNull(), rows.last().at(0).isEmpty());
        }
    } else if (format == QLatin1String("--csv")) {
        QList<QStringList> records = parseCsv(run.out, &ok);
        QVERIFY2(ok, run.out.constData());
        QCOMPARE(records.takeFirst(), CsvHeader);
        for (const QStringList &record : qAsConst(records)) {
            QCOMPARE(record.size(), CsvHeader.size());
            QCOMPARE(record.at(0), record.at(1).isEmpty() ? QStringLiteral("200") : QStringLiteral("4")); // the code
            rows << record.mid(1, 5);
        }
    } else {
        rows = parseTable(run.out, &ok);
        QVERIFY2(ok, run.out.constData());
        // One line per switch: the table shows a line break as an escape.
        for (QStringList &row : expected)
            row[4].replace(QLatin1Char('\n'), QLatin1String("\\x0A"));
    }
    std::sort(rows.begin(), rows.end()); // arrival order between segments is the network's
    std::sort(expected.begin(), expected.end());
    QCOMPARE(rows, expected);
}

void tst_ZelvoScan::jsonSenders()
{
    QVERIFY(!startSegments().isEmpty());
    const Run run = zelvoScan({"--json"});
    QCOMPARE(run.status, 0);
    int seen = 0;
    for (const QByteArray &line : run.out.trimmed().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString ip = object.value("ipv4").toString();
        const int s = ip.startsWith(QLatin1String("192.0.2.")) ? 0 : ip.startsWith(QLatin1String("198.51.100.")) ? 1 : 2;
        // The simulator on sw-<s>1 sent it, and it came in on the tool's eth-<s>.
        QCOMPARE(object.value("sender").toString(), QStringLiteral("%1.11").arg(Subnets[s]));
        QCOMPARE(object.value("sender_port").toInt(), 6123);
        QCOMPARE(object.value("interface").toString(), QStringLiteral("eth-%1").arg(Segments[s]));
        ++seen;
    }
    QCOMPARE(seen, 2 * segments);
}

void tst_ZelvoScan::interfaceOption_data()
{
    QTest::addColumn<QStringList>("asked");
    QTest::newRow("one") << QStringList{"b"};
    QTest::newRow("two") << QStringList{"a", "c"};
}

void tst_ZelvoScan::interfaceOption()
{
    QFETCH(QStringList, asked);
    const QMap<QString, Rows> perSegment = startSegments();
    QStringList arguments = {"--csv"};
    Rows expected;
    for (const QString &segment : asked) {
        arguments << QStringLiteral("--interface") << QStringLiteral("eth-") + segment;
        expected += perSegment.value(segment);
    }
    const Run run = zelvoScan(arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    bool ok = false;
    Rows rows;
    for (const QStringList &record : parseCsv(run.out, &ok).mid(1))
        rows << record.mid(1, 5);
    QVERIFY(ok);
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(rows, expected);
}

void tst_ZelvoScan::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("saying"); // on standard error

    QTest::newRow("none answered") << QStringList{"--timeout", "300"} << "" << 1 << QStringList{"no switch answered within 300 ms"};
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "" << 2 << QStringList{"bogus", "--help"};
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "soon"} << "" << 2 << QStringList{"soon", "--help"};
    QTest::newRow("timeout zero") << QStringList{"--timeout", "0"} << "" << 2 << QStringList{"--timeout", "--help"};
    QTest::newRow("json and csv") << QStringList{"--json", "--csv"} << "" << 2 << QStringList{"--json and --csv"};
    QTest::newRow("stray argument") << QStringList{"eth-a"} << "" << 2 << QStringList{"'eth-a'", "--help"};
    QTest::newRow("unknown interface") << QStringList{"--interface", "eth-z"} << "" << 2
                                       << QStringList{"'eth-z'", "eth-a", "eth-b", "eth-c", "lo"};
    QTest::newRow("interface down") << QStringList{"--interface", "eth-b"} << "down" << 3
                                    << QStringList{"eth-b is not asked", "Cannot send the discovery request"};
    QTest::newRow("port held") << QStringList() << "hold" << 1
                               << QStringList{"Another program on this computer holds UDP port 6123 (pid ", "no switch answered"};
    QTest::newRow("every send refused") << QStringList() << "firewall" << 3
                                        << QStringList{"Cannot send the discovery request: eth-a (", "eth-c ("};
}

void tst_ZelvoScan::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setUp);
    QFETCH(int, status);
    QFETCH(QStringList, saying);

    QUdpSocket holder;
    if (setUp == QLatin1String("hold")) {
        QVERIFY2(holder.bind(QHostAddress::AnyIPv4, 6123, QAbstractSocket::DontShareAddress), qPrintable(holder.errorString()));
    } else if (setUp == QLatin1String("firewall")) {
        QVERIFY(Lab::dropOutput({"ip", "daddr", "255.255.255.255"}));
    } else if (setUp == QLatin1String("down")) {
        QVERIFY(Lab::run({"ip", "link", "set", "eth-b", "down"}));
    }
    const Run run = zelvoScan(arguments);
    if (setUp == QLatin1String("down"))
        QVERIFY(Lab::run({"ip", "link", "set", "eth-b", "up"}));

    QVERIFY2(run.status == status, run.err.constData());
    QVERIFY2(run.out.isEmpty(), run.out.constData()); // standard output carries the list only
    for (const QString &words : saying)
        QVERIFY2(run.err.contains(words.toUtf8()), run.err.constData());
}

void tst_ZelvoScan::timeout()
{
    // A switch that answers after 600 ms.
    QVERIFY(startSim(QStringLiteral("sw-a2"), QJsonArray{QJsonObject{{"model", 1}, {"ip", "192.0.2.60"}, {"mac", "00:1A:2B:00:00:60"}}},
                     {"--delay", "600"}));
    Run run = zelvoScan({"--timeout", "200", "--csv"});
    QCOMPARE(run.status, 1);
    run = zelvoScan({"--timeout", "1500", "--csv"});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.contains("192.0.2.60"), run.out.constData());
}

void tst_ZelvoScan::otherListener_data()
{
    QTest::addColumn<int>("share"); // QAbstractSocket::BindMode
    QTest::addColumn<QString>("saying");
    // A plain IPv4 listener that shares the port (SO_REUSEADDR on
    // 0.0.0.0:6123) ranks no higher than the search's own socket, bound
    // later; one that holds the port alone leaves it a port of its own.
    QTest::newRow("shares the port") << int(QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) << "";
    QTest::newRow("holds it alone") << int(QAbstractSocket::DontShareAddress)
                                    << QStringLiteral("Another program on this computer holds UDP port 6123 (pid %1")
                                           .arg(QCoreApplication::applicationPid());
}

void tst_ZelvoScan::otherListener()
{
    QFETCH(int, share);
    QFETCH(QString, saying);
    QUdpSocket other;
    QVERIFY2(other.bind(QHostAddress::AnyIPv4, 6123, QAbstractSocket::BindMode(share)), qPrintable(other.errorString()));
    QVERIFY(startSim(QStringLiteral("sw-a2"), QJsonArray{QJsonObject{{"model", 1}, {"ip", "192.0.2.70"}, {"mac", "00:1A:2B:00:00:70"}},
                                                         QJsonObject{{"model", 2}, {"ip", "192.0.2.71"}, {"mac", "00:1A:2B:00:00:71"}}}));
    const Run run = zelvoScan({"--csv"});
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.contains("192.0.2.70") && run.out.contains("192.0.2.71"), run.out.constData());
    if (!saying.isEmpty())
        QVERIFY2(run.err.contains(saying.toUtf8()), run.err.constData());
}

void tst_ZelvoScan::noDescriptorToRead()
{
    // Run with more and more descriptors, it first cannot start (the
    // toolkit aborts), then cannot listen, then has no descriptor for its
    // reading thread, which it must say, and then it searches. It never hangs.
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers probe memory through a pipe; without descriptors they
    // take sound calls for bad ones and end the program.
    QSKIP("the sanitizers need descriptors of their own; the Release builds run this");
#endif
    const QByteArray saying = "Cannot read the answers on UDP port 6123: " + QByteArray(std::strerror(EMFILE));
    bool said = false;
    for (int limit = 4; limit < 64; ++limit) {
        const Run run = zelvoScan({QStringLiteral("--timeout"), QStringLiteral("300")},
                                  QStringLiteral("ulimit -n %1 && exec \"$@\"").arg(limit));
        QVERIFY2(!run.hung, qPrintable(QStringLiteral("zelvo-scan hung with ulimit -n %1").arg(limit)));
        if (run.err.contains(saying)) {
            QCOMPARE(run.status, 3);
            said = true;
        }
        if (run.status == 1 && run.err.contains("no switch answered"))
            break; // it had enough to search
    }
    QVERIFY(said);
}

void tst_ZelvoScan::terminalSafety()
{
    // Sets the terminal's title, clears the screen, rings the bell, and
    // shows "exe.txt" reversed as "txt.exe".
    const QString hostile = QString::fromUtf8("evil\x1b]0;pwned\x07\x1b[2J\xc2\x9b" "31m \u202Eexe.txt \\ end");
    QVERIFY(startSim(QStringLiteral("sw-a1"), QJsonArray{QJsonObject{
                                                  {"model", 1}, {"ip", "192.0.2.70"}, {"mac", "00:1A:2B:00:00:70"},
                                                  {"description", hostile}, {"location", QStringLiteral("a\tb")}}}));

    const Run table = zelvoScan({});
    QCOMPARE(table.status, 0);
    for (const char *raw : {"\x1b", "\x07", "\t", "\xc2\x9b", "\xe2\x80\xae"})
        QVERIFY2(!table.out.contains(raw), table.out.toHex().constData());
    QVERIFY2(table.out.contains("evil\\x1B]0;pwned\\x07\\x1B[2J\\x9B31m \\u202Eexe.txt \\\\ end"), table.out.constData());
    QVERIFY2(table.out.contains("a\\x09b"), table.out.constData());

    // JSON escapes the same characters, and reads back as they were sent.
    const Run json = zelvoScan({"--json"});
    QCOMPARE(json.status, 0);
    for (const char *raw : {"\x1b", "\x07", "\t", "\xc2\x9b", "\xe2\x80\xae"})
        QVERIFY2(!json.out.contains(raw), json.out.constData());
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(object.value("description").toString(), hostile);
    QCOMPARE(object.value("location").toString(), QStringLiteral("a\tb"));

    // CSV into a pipe keeps the exact bytes, for the program reading it.
    const Run csv = zelvoScan({"--csv"});
    QCOMPARE(csv.status, 0);
    bool ok = false;
    const QList<QStringList> records = parseCsv(csv.out, &ok);
    QVERIFY(ok);
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(1).at(4), hostile);
}

void tst_ZelvoScan::narrowTerminal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QByteArray>("shown"); // among what the terminal got

    QTest::newRow("table") << QStringList() << "C" << QByteArray("\\u041A\\u043E\\u043C");
    QTest::newRow("json") << QStringList{"--json"} << "C" << QByteArray("\\u041a\\u043e\\u043c");
    QTest::newRow("csv") << QStringList{"--csv"} << "C" << QByteArray("\\u041A\\u043E\\u043C");
    // An error message carries the name it was given.
    QTest::newRow("error") << QStringList{"--interface", QString::fromUtf8("\x1b]0;x\x07\u041A")} << "C"
                           << QByteArray("'\\x1B]0;x\\x07\\u041A'");
    QTest::newRow("utf-8 table") << QStringList() << "C.UTF-8" << QByteArray("Коммутатор");
}

void tst_ZelvoScan::narrowTerminal()
{
    // On an 8-bit terminal the bytes 0x80 to 0x9F are controls: the UTF-8
    // of "Û" (c3 9b) starts a CSI, "К" (d0 9a) asks for the terminal's
    // identity. Where the locale is not UTF-8, every character beyond
    // ASCII comes as an escape.
    LAB_REQUIRE_PROGRAM("script");
    QFETCH(QStringList, arguments);
    QFETCH(QString, locale);
    QFETCH(QByteArray, shown);
    QVERIFY(startSim(QStringLiteral("sw-a1"), QJsonArray{QJsonObject{
        {"model", 4}, {"ip", "192.0.2.70"}, {"mac", "00:1A:2B:00:00:70"},
        {"description", QString::fromUtf8("Коммутатор \u00DB41m \u00DB2J \x1b]0;pwned\x07 \u009D0;t\u009C")},
        {"location", QString::fromUtf8("\u6771\u4EAC \U0001F680 \u202Eexe.txt \u200D\U000E0041 e\u0301")}}}));
    const QByteArray got = onTerminal(arguments, locale);
    QVERIFY2(got.contains(shown), got.constData());
    const bool utf8 = locale.contains(QLatin1String("UTF-8"));
    for (int i = 0; i < got.size(); ++i) {
        const auto byte = quint8(got.at(i));
        const bool plain = (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n';
        QVERIFY2(plain || (utf8 && byte >= 0x80), qPrintable(QStringLiteral("byte %1 at %2 in %3").arg(byte, 2, 16).arg(i)
                                                                 .arg(QString::fromLatin1(got.toHex()))));
    }
    if (utf8) // no C1 control as a character either, and nothing reordered
        for (const char *raw : {"\xc2\x9b", "\xc2\x9d", "\xe2\x80\xae", "\xe2\x80\x8d"})
            QVERIFY2(!got.contains(raw), got.constData());
}

void tst_ZelvoScan::streamsAndKeepsWhatItHeard_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("interrupt");
    QTest::newRow("json, SIGINT") << "--json" << int(SIGINT);
    QTest::newRow("csv, SIGTERM") << "--csv" << int(SIGTERM);
    QTest::newRow("table, SIGHUP") << "" << int(SIGHUP);
    QTest::newRow("table, SIGINT") << "" << int(SIGINT);
}

void tst_ZelvoScan::streamsAndKeepsWhatItHeard()
{
    QFETCH(QString, format);
    QFETCH(int, interrupt);
    // Two switches answer at once, one after 1.2 s; the scan would listen for a minute.
    QVERIFY(startSim(QStringLiteral("sw-a1"), QJsonArray{
        QJsonObject{{"model", 1}, {"ip", "192.0.2.81"}, {"mac", "00:1A:2B:00:00:81"}},
        QJsonObject{{"model", 2}, {"ip", "192.0.2.82"}, {"mac", "00:1A:2B:00:00:82"}}}));
    SimProcess *late = startSim(QStringLiteral("sw-a2"), QJsonArray{QJsonObject{{"model", 3}, {"ip", "192.0.2.83"},
                                                                              {"mac", "00:1A:2B:00:00:83"}}},
                                {"--delay", "1200"});
    QVERIFY(late);
    QProcess scan;
    QStringList arguments = {"--timeout", "60000"};
    if (!format.isEmpty())
        arguments << format;
    scan.start(QStringLiteral(ZELVO_SCAN_PATH), arguments);
    QVERIFY(scan.waitForStarted());
    QByteArray out;
    const auto lines = [&] {
        out += scan.readAllStandardOutput();
        return out.count('\n');
    };
    const int header = format == QLatin1String("--json") ? 0 : 1;
    if (!format.isEmpty()) // each switch as it answers, long before the scan ends
        QTRY_VERIFY_WITH_TIMEOUT(lines() >= header + 3, 5000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(late->answered().size() == 1, 5000);
    QCOMPARE(scan.state(), QProcess::Running);
    QTest::qWait(200); // for the table, the late answer's way back
    ::kill(pid_t(scan.processId()), interrupt);
    QVERIFY(scan.waitForFinished(5000));
    lines();
    // What was heard, whole, and then the end an interrupt brings.
    QCOMPARE(out.count('\n'), header + 3);
    for (const char *ip : {"192.0.2.81", "192.0.2.82", "192.0.2.83"})
        QVERIFY2(out.contains(ip), out.constData());
    QCOMPARE(scan.exitStatus(), QProcess::CrashExit);
    QCOMPARE(scan.exitCode(), interrupt);
}

void tst_ZelvoScan::interruptWithOutputStalled_data()
{
    QTest::addColumn<int>("interrupt");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void tst_ZelvoScan::interruptWithOutputStalled()
{
    // Thousands of answers into a pipe whose reader never reads: the writes
    // stall, and still the interrupt ends the scan within two seconds, with
    // the interrupt's status (143, 130 to a shell).
    QFETCH(int, interrupt);
    constexpr int Switches = 5000;
    sims.push_back(std::make_unique<SimProcess>());
    QVERIFY(sims.back()->start({"--count", QString::number(Switches), "--first-ip", "192.0.2.100"}, QStringLiteral("sw-a1")));
    int output[2];
    QVERIFY(::pipe2(output, O_CLOEXEC) == 0);
    const auto closeOutput = qScopeGuard([&] { ::close(output[0]); ::close(output[1]); });
    const QByteArray errorsPath = dir.filePath(QStringLiteral("errors")).toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A shell's background job would otherwise pass SIGINT on ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, interrupt);
    posix_spawnattr_setsigdefault(&attributes, &interrupts);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const QByteArray program = ZELVO_SCAN_PATH;
    const char *argv[] = {program.constData(), "--json", "--timeout", "60000", nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    QCOMPARE(spawned, 0);
    int status = 0;
    bool ended = false;
    const auto reap = qScopeGuard([&] {
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    });
    // The pipe is full, and the answers keep coming.
    const auto queued = [&] {
        int bytes = 0;
        return ::ioctl(output[0], FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(queued() >= 48 * 1024, 10000);
    QTest::qWait(300);
    QVERIFY(::waitpid(pid, &status, WNOHANG) == 0);

    QVERIFY(::kill(pid, interrupt) == 0);
    QElapsedTimer since;
    since.start();
    // A bound on what is promised (about a second), not a measurement:
    // past it the scan is killed and the test fails.
    while (!ended && !since.hasExpired(2000)) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        QVERIFY(got >= 0);
        ended = got == pid;
        if (!ended)
            QTest::qSleep(20);
    }
    QVERIFY2(ended, "still running 2 s after the interrupt");
    qInfo("ended %lld ms after the interrupt", static_cast<long long>(since.elapsed()));
    QFile errors(QString::fromLocal8Bit(errorsPath));
    QVERIFY(errors.open(QIODevice::ReadOnly));
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == interrupt,
             qPrintable(QStringLiteral("status %1: %2").arg(status, 0, 16).arg(QString::fromUtf8(errors.readAll()))));
}

void tst_ZelvoScan::standardDescriptors_data()
{
    QTest::addColumn<QString>("redirected");
    QTest::addColumn<int>("status");
    // Closed, the list and the diagnostics go nowhere, not into a socket.
    QTest::newRow("all closed") << "--json <&- >&- 2>&-" << 0;
    QTest::newRow("output closed") << "--csv >&-" << 0;
    QTest::newRow("help not written") << "--help >/dev/full" << 4;
    QTest::newRow("version not written") << "--version >/dev/full" << 4;
    QTest::newRow("list not written") << "--json >/dev/full" << 4;
    // Its reader gone, a minute's scan ends at once, as at a closed pipe.
    QTest::newRow("reader gone") << "--json --timeout 60000 | head -1 >/dev/null" << 0;
}

void tst_ZelvoScan::standardDescriptors()
{
    QFETCH(QString, redirected);
    QFETCH(int, status);
    QVERIFY(startSim(QStringLiteral("sw-a1"), QJsonArray{QJsonObject{{"model", 1}, {"ip", "192.0.2.90"}, {"mac", "00:1A:2B:00:00:90"}}}));
    QCOMPARE(throughShell(redirected), status);
}

void tst_ZelvoScan::helpNamesTheProgram()
{
    // Started by a Windows path, the usage line names it as Windows shows
    // it: backslashes single, as every other character is.
    QProcess process;
    process.start(QStringLiteral("bash"), {"-c", "exec -a 'C:\\Tools\\zelvo-scan.exe' \"$0\" --help", ZELVO_SCAN_PATH});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    QVERIFY2(out.startsWith("Usage: C:\\Tools\\zelvo-scan.exe [options]\n"), out.constData());
}

void tst_ZelvoScan::interfaceNames()
{
    // Linux names are UTF-8 bytes; shown, found and escaped as such.
    const QString name = QString::fromUtf8("свич");
    QVERIFY(Lab::run({"ip", "link", "set", "eth-c", "down"}));
    QVERIFY(Lab::run({"ip", "link", "set", "eth-c", "name", name}));
    QVERIFY(Lab::run({"ip", "link", "set", name, "up"}));
    const auto renameBack = qScopeGuard([&] {
        Lab::run({"ip", "link", "set", name, "down"});
        Lab::run({"ip", "link", "set", name, "name", "eth-c"});
        Lab::run({"ip", "link", "set", "eth-c", "up"});
    });
    QVERIFY(startSim(QStringLiteral("sw-c1"), QJsonArray{QJsonObject{{"model", 1}, {"ip", "203.0.113.50"}, {"mac", "00:1A:2B:00:00:50"}}}));

    Run run;
    // The link takes a moment to come up again.
    QTRY_VERIFY_WITH_TIMEOUT((run = zelvoScan({"--json", "--interface", name, "--timeout", "300"})).status == 0, 10000);
    const QJsonObject object = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(object.value("interface").toString(), name);
    QCOMPARE(object.value("ipv4").toString(), QStringLiteral("203.0.113.50"));

    run = zelvoScan({"--interface", "eth-z"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(name.toUtf8()), run.err.constData());
    if (Lab::haveProgram("script")) {
        const QByteArray got = onTerminal({"--interface", "eth-z"}, QStringLiteral("C"));
        QVERIFY2(got.contains("\\u0441\\u0432\\u0438\\u0447"), got.constData());
    }
}

void tst_ZelvoScan::twoSearches_data()
{
    QTest::addColumn<int>("firstTimeoutMs");
    QTest::addColumn<int>("answerDelayMs");
    // The second waits for the first, then both hear everything.
    QTest::newRow("one after the other") << 1000 << 0;
    // The second waits no longer than a search's length, then binds; the
    // first's answers, still to come, go to the newer socket: it says so.
    QTest::newRow("the first loses and says so") << 4000 << 2500;
}

void tst_ZelvoScan::twoSearches()
{
    QFETCH(int, firstTimeoutMs);
    QFETCH(int, answerDelayMs);
    constexpr int Switches = 50;
    sims.push_back(std::make_unique<SimProcess>());
    QVERIFY(sims.back()->start({"--count", QString::number(Switches), "--first-ip", "192.0.2.100", "--delay",
                                QString::number(answerDelayMs)}, QStringLiteral("sw-a1")));

    QProcess first;
    QProcess second;
    first.start(QStringLiteral(ZELVO_SCAN_PATH), {"--json", "--timeout", QString::number(firstTimeoutMs)});
    QVERIFY(first.waitForStarted());
    QTest::qWait(300);
    second.start(QStringLiteral(ZELVO_SCAN_PATH), {"--json", "--timeout", "4000"});
    QVERIFY(second.waitForStarted());
    const QHash<QProcess *, qint64> pids = {{&first, first.processId()}, {&second, second.processId()}};
    QVERIFY(second.waitForFinished(20000));
    QVERIFY(first.waitForFinished(20000));
    const QByteArray secondErrors = second.readAllStandardError();
    QVERIFY2(secondErrors.contains("Waiting for another search on this computer to finish"), secondErrors.constData());

    const struct { QProcess *scan; QProcess *other; } scans[] = {{&first, &second}, {&second, &first}};
    for (const auto &each : scans) {
        QSet<QString> heard;
        for (const QByteArray &line : each.scan->readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                heard << QJsonDocument::fromJson(line).object().value("ipv4").toString();
        const QByteArray errors = each.scan == &second ? secondErrors : each.scan->readAllStandardError();
        const QByteArray saying = QStringLiteral("Another program on this computer is listening on UDP port 6123 (pid %1, zelvo-scan); "
                                                 "some answers may go to it").arg(pids.value(each.other)).toUtf8();
        QVERIFY2(heard.size() == Switches || errors.contains(saying),
                 qPrintable(QStringLiteral("%1 of %2 heard; said: %3").arg(heard.size()).arg(Switches).arg(QString::fromUtf8(errors))));
        if (answerDelayMs == 0)
            QCOMPARE(heard.size(), Switches);
    }
}

void tst_ZelvoScan::otherListeners_data()
{
    QTest::addColumn<QString>("address"); // where this test binds its sockets
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("said");    // %1: this test's pid; empty: nothing said
    const QString named = QStringLiteral("(pid %1, tst_zelvoscan");
    // Bound to the address the answers come to, it outranks zelvo-scan's
    // socket on every address, however that is bound.
    QTest::newRow("the answers' address") << "192.0.2.1" << 1
        << QStringLiteral("zelvo-scan: Another program on this computer takes every answer on UDP port 6123 %1)\n").arg(named);
    // Many sockets of one program: one short line, the program named once.
    QTest::newRow("5,000 sockets") << "192.0.2.1" << 5000
        << QStringLiteral("zelvo-scan: 5,000 other sockets on this computer take every answer on UDP port 6123 %1: 5,000 sockets)\n").arg(named);
    // An IPv6-only socket never sees an IPv4 answer.
    QTest::newRow("IPv6 only") << "::" << 1 << QString();
}

void tst_ZelvoScan::otherListeners()
{
    QFETCH(QString, address);
    QFETCH(int, count);
    QFETCH(QString, said);
    sims.push_back(std::make_unique<SimProcess>());
    QVERIFY(sims.back()->start({"--count", "3"}, QStringLiteral("sw-a1")));
    rlimit files = {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    files.rlim_cur = qMax<rlim_t>(files.rlim_cur, rlim_t(count + 64));
    QVERIFY2(::setrlimit(RLIMIT_NOFILE, &files) == 0, std::strerror(errno));
    const QHostAddress bound(address);
    std::vector<int> sockets;
    const auto closeAll = qScopeGuard([&sockets] {
        for (const int fd : sockets)
            ::close(fd);
    });
    for (int i = 0; i < count; ++i) {
        const bool v6 = bound.protocol() == QAbstractSocket::IPv6Protocol;
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockets.push_back(fd);
        const int on = 1;
        QVERIFY(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0);
        sockaddr_storage where = {};
        socklen_t length = 0;
        if (v6) {
            QVERIFY(::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0);
            auto &in6 = reinterpret_cast<sockaddr_in6 &>(where);
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(6123);
            length = sizeof in6;
        } else {
            auto &in = reinterpret_cast<sockaddr_in &>(where);
            in.sin_family = AF_INET;
            in.sin_port = htons(6123);
            in.sin_addr.s_addr = htonl(bound.toIPv4Address());
            length = sizeof in;
        }
        QVERIFY2(::bind(fd, reinterpret_cast<sockaddr *>(&where), length) == 0, std::strerror(errno));
    }
    const Run run = zelvoScan({"--timeout", "300"});
    if (said.isEmpty())
        QVERIFY2(!run.err.contains("6123"), run.err.constData());
    else
        QVERIFY2(run.err.contains(said.arg(QCoreApplication::applicationPid()).toUtf8()), run.err.constData());
}

void tst_ZelvoScan::namedLikeOurs()
{
    // A program that merely calls itself zelvo-scan (here switch-sim under
    // that name, sharing the port on this host) is not one of ours.
    const QString fake = dir.filePath(QStringLiteral("zelvo-scan"));
    QFile::remove(fake);
    QVERIFY(QFile::copy(QStringLiteral(SWITCH_SIM_PATH), fake));
    QProcess other;
    other.start(fake, {"--count", "1"});
    QVERIFY(other.waitForStarted());
    QByteArray printed;
    QTRY_VERIFY((printed += other.readAllStandardOutput()).contains("listening on UDP port 6123"));
    const qint64 pid = other.processId();
    const Run run = zelvoScan({"--timeout", "300"});
    other.kill();
    other.waitForFinished();
    QVERIFY2(run.err.contains(QStringLiteral("(pid %1, zelvo-scan)").arg(pid).toUtf8()), run.err.constData());
}

void tst_ZelvoScan::listenersFromTheKernel()
{
    // The port's sockets come from the kernel's socket diagnostics, filtered
    // there by port, not from /proc/net/udp read whole, whose cost grows with
    // every UDP socket on the host (80,000 on other ports took a search from
    // 1 s to 4 s and more); so the search, another listener found and named,
    // opens no such file.
    if (!Lab::haveProgram("strace"))
        QSKIP("needs strace to see which files zelvo-scan opens");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    const auto closeIt = qScopeGuard([fd] { ::close(fd); });
    const int on = 1;
    QVERIFY(::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(6123);
    where.sin_addr.s_addr = htonl(QHostAddress(QStringLiteral("192.0.2.1")).toIPv4Address());
    QVERIFY2(::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0, std::strerror(errno));
    const QString trace = dir.filePath(QStringLiteral("opened.trace"));
    const Run run = zelvoScan({"--timeout", "100"},
                              QStringLiteral("exec strace -f -qq -e trace=open,openat -o '%1' \"$@\"").arg(trace));
    QVERIFY2(run.err.contains(QStringLiteral("(pid %1, tst_zelvoscan)").arg(QCoreApplication::applicationPid()).toUtf8()),
             run.err.constData());
    QFile opened(trace);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    const QByteArray calls = opened.readAll();
    QVERIFY(calls.contains("openat("));
    QVERIFY2(!calls.contains("/proc/net/udp"), "zelvo-scan read /proc/net/udp");
}

void tst_ZelvoScan::lockWords_data()
{
    QTest::addColumn<bool>("starved"); // run with fewer and fewer descriptors
    QTest::addColumn<bool>("held");    // this test holds the search lock throughout
    QTest::addColumn<QString>("said"); // %1: this test's pid
    // The lock's socket cannot be made: that is the error, no busy lock.
    QTest::newRow("out of descriptors") << true << false
        << QStringLiteral("zelvo-scan: Cannot tell whether another search runs on this computer: Too many open files\n");
    // Anyone may hold the lock for ever: after a search's length it goes
    // ahead and says whom it gave up on.
    QTest::newRow("held for ever") << false << true
        << QStringLiteral("zelvo-scan: Gave up waiting for another search on this computer (pid %1, tst_zelvoscan); "
                          "searching all the same\n");
}

void tst_ZelvoScan::lockWords()
{
    QFETCH(bool, starved);
    QFETCH(bool, held);
    QFETCH(QString, said);
#ifdef __SANITIZE_ADDRESS__
    if (starved)
        QSKIP("the sanitizers need descriptors of their own; the Release builds run this");
#endif
    ScanLock lock;
    if (held)
        QVERIFY(lock.tryLock());
    if (said.contains(QLatin1String("%1")))
        said = said.arg(QCoreApplication::applicationPid());
    // With a few descriptors more each time: the first that gets as far as
    // the lock (how many that takes depends on what the test inherited).
    bool told = false;
    for (int limit = 4; limit < 64 && !told; ++limit) {
        const Run run = zelvoScan({"--timeout", "100"}, starved ? QStringLiteral("ulimit -Sn %1 && exec \"$@\"").arg(limit)
                                                                : QString());
        QVERIFY2(!run.err.contains("Waiting for another search on this computer to finish") || held, run.err.constData());
        // The system's words for the shortage, not Qt's "Out of resources".
        QVERIFY2(!run.err.contains("Out of resources"), run.err.constData());
        told = run.err.contains(said.toUtf8());
        if (!starved || run.status == 1)
            break; // it searched
    }
    QVERIFY(told);
}

QTEST_GUILESS_MAIN(tst_ZelvoScan)
#include "tst_zelvoscan.moc"
