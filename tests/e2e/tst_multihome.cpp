/*
 * Runs a MainWindow's scan on a host with several interfaces and checks the result from three
 * sides: the rows the window lists, the requests captured on each segment, and the status bar's
 * message. Each test gets a fresh window from init(), then breaks links or adds firewall rules
 * before it scans, and cleanup() restores the network for the next one. A message handler counts a
 * debug line alongside, to tell one scan from its several copies. Segment number s ties everything
 * together: names, subnets, captures and device addresses are all derived from it.
 */
#include "lab.h"
#include "mainwindow.h"
#include "simprocess.h"
#include "windowprobe.h"

#include <QtTest>

#include <QStatusBar>

#include <memory>

// The tool on a host with several segments (tools/netlab.sh --segments 2 or
// 3), its default route on segment a: one request out of every interface.

namespace {

// Indexed by the same s as Subnets; the segment count must not exceed the three entries here.
const char *const Segments[] = {"a", "b", "c"};
const char *const Subnets[] = {"192.0.2", "198.51.100", "203.0.113"};

int debugCount = 0;
QtMessageHandler previousHandler = nullptr;

// Counts only the exact text, and passes every message on, so the test log stays complete.
void countSendHello(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg && text == QLatin1String("send_hello 1"))
        ++debugCount;
    previousHandler(type, context, text);
}

} // namespace

class tst_MultiHome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everySegment();
    void interfaceDown();
    void oneInterfaceFails();
    void everyInterfaceFails();
    void noConnectedInterface_data();
    void noConnectedInterface();

private:
    // Captures on sw-<s>1 and simulators with two switches on sw-<s>2.
    void startSegments();
    QString segmentOf(const QStringList &row) const;
    // A segment without rows has no key at all, so comparing whole maps also catches rows from a
    // segment that should be silent.
    QMap<QString, int> rowsPerSegment() const;
    QString statusMessage() const { return window->statusBar()->currentMessage(); }

    int segments = 0;
    MainWindow *window = nullptr;
    std::vector<std::unique_ptr<Lab::Capture>> captures;
    std::vector<std::unique_ptr<SimProcess>> sims;
};

void tst_MultiHome::initTestCase()
{
    // Unset or not a number reads as 0, which the check below refuses.
    segments = qEnvironmentVariableIntValue("ZELVO_LAB_SEGMENTS");
    QVERIFY2(segments >= 2, "run through tools/netlab.sh --segments 2 or 3");
    LAB_REQUIRE_PROGRAM("tshark");
    previousHandler = qInstallMessageHandler(countSendHello);
}

void tst_MultiHome::init()
{
    window = new MainWindow(nullptr);
    window->show();
    // Reset last, so that nothing logged while the window is built counts towards a test.
    debugCount = 0;
}

// Runs after a failed test too, so whatever a test changes on the host is undone here and not at
// the test's end.
void tst_MultiHome::cleanup()
{
    delete window;
    window = nullptr;
    sims.clear();
    captures.clear();
    Lab::allowOutput(); // where a test dropped some
    // Fails harmlessly where no test made the link; deleting one end of a veth pair removes zt-far
    // as well.
    Lab::run({"ip", "link", "delete", "zt-open"});
    for (int s = 0; s < segments; ++s)
        Lab::run({"ip", "link", "set", QStringLiteral("eth-%1").arg(Segments[s]), "up"});
}

void tst_MultiHome::startSegments()
{
    for (int s = 0; s < segments; ++s) {
        captures.push_back(std::make_unique<Lab::Capture>());
        // The digit is appended separately because arg() would read "%11" as place marker 11.
        QVERIFY(captures.back()->start(QStringLiteral("sw-%1").arg(Segments[s]) + QLatin1Char('1'), QStringLiteral("eth-%1").arg(Segments[s]),
                                       QStringLiteral("%1.11").arg(Subnets[s])));
        sims.push_back(std::make_unique<SimProcess>());
        // Devices 100 s on: 10.20.0.(100 s + 1) and on.
        QVERIFY(sims.back()->start({"--count", "2", "--first", QString::number(100 * s)},
                                   QStringLiteral("sw-%1").arg(Segments[s]) + QLatin1Char('2')));
    }
}

QString tst_MultiHome::segmentOf(const QStringList &row) const
{
    const int device = row.at(1).section(QLatin1Char('.'), 3).toInt() - 1;
    return QString::fromLatin1(Segments[qBound(0, device / 100, 2)]);
}

QMap<QString, int> tst_MultiHome::rowsPerSegment() const
{
    QMap<QString, int> counts;
    for (const QStringList &row : Probe::filledRows(window))
        ++counts[segmentOf(row)];
    return counts;
}

void tst_MultiHome::everySegment()
{
    startSegments();
    QVERIFY(Probe::scan(window));

    QMap<QString, int> expected;
    for (int s = 0; s < segments; ++s)
        expected[QString::fromLatin1(Segments[s])] = 2;
    QCOMPARE(rowsPerSegment(), expected);
    for (int s = 0; s < segments; ++s) {
        // The capture may report a packet later than the scan ends, hence the retry.
        QTRY_COMPARE(captures.at(s)->broadcasts().size(), 1);
        // Each copy leaves from the tool's own address on that segment.
        QCOMPARE(captures.at(s)->broadcasts().first(), Lab::requestLine(QByteArray(Subnets[s]) + ".1"));
    }
    // One line per scan, however many interfaces the request left through.
    QCOMPARE(debugCount, 1);
    QVERIFY2(statusMessage().isEmpty(), qPrintable(statusMessage()));

    // A second scan: again exactly one more request per segment.
    QVERIFY(Probe::scan(window));
    for (int s = 0; s < segments; ++s)
        QTRY_COMPARE(captures.at(s)->broadcasts().size(), 2);
    // The wait above passes as soon as the count reaches 2; counting again after the stop catches
    // a surplus copy that came later.
    for (auto &capture : captures)
        capture->stop();
    for (auto &capture : captures)
        QCOMPARE(capture->broadcasts().size(), 2);
}

void tst_MultiHome::interfaceDown()
{
    startSegments();
    // Taken down only once b's capture and simulator run, so their silence is due to the link.
    QVERIFY(Lab::run({"ip", "link", "set", "eth-b", "down"}));
    QVERIFY(Probe::scan(window));

    QMap<QString, int> expected;
    for (int s = 0; s < segments; ++s)
        if (s != 1)
            expected[QString::fromLatin1(Segments[s])] = 2;
    QCOMPARE(rowsPerSegment(), expected);
    QTRY_COMPARE(captures.at(0)->broadcasts().size(), 1);
    // With two segments there is no captures.at(2).
    if (segments > 2)
        QTRY_COMPARE(captures.at(2)->broadcasts().size(), 1);
    // Checked after the other segments' copies have arrived: a retrying comparison with 0 would
    // pass at once and prove nothing.
    QCOMPARE(captures.at(1)->broadcasts().size(), 0);
    // A down interface is no failure: nothing to report.
    QVERIFY2(statusMessage().isEmpty(), qPrintable(statusMessage()));
}

void tst_MultiHome::oneInterfaceFails()
{
    startSegments();
    // The firewall refuses whatever would leave through eth-b.
    QVERIFY(Lab::dropOutput({"oifname", "eth-b"}));
    QVERIFY(Probe::scan(window));

    const QString message = statusMessage();
    QVERIFY2(message.startsWith(QLatin1String("Cannot send the discovery request through eth-b (")), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("eth-a")), qPrintable(message));
    QCOMPARE(rowsPerSegment().value(QStringLiteral("a")), 2);
    // value() gives 0 for a segment missing from the map.
    QCOMPARE(rowsPerSegment().value(QStringLiteral("b")), 0);
    QCOMPARE(debugCount, 1);
}

void tst_MultiHome::everyInterfaceFails()
{
    // Matches the broadcast address, so one rule stops the copies on all interfaces.
    QVERIFY(Lab::dropOutput({"ip", "daddr", "255.255.255.255"}));
    QVERIFY(Probe::scan(window));

    const QString message = statusMessage();
    QVERIFY2(message.startsWith(QLatin1String("Cannot send the discovery request: eth-a (")), qPrintable(message));
    // Starts at 1, as the prefix above already names eth-a.
    for (int s = 1; s < segments; ++s)
        QVERIFY2(message.contains(QStringLiteral("eth-%1 (").arg(Segments[s])), qPrintable(message));
    QCOMPARE(debugCount, 1);
}

void tst_MultiHome::noConnectedInterface_data()
{
    QTest::addColumn<bool>("unplugged");
    QTest::newRow("every link down") << false;
    // Up, with an IPv4 address, but nothing at the other end of the cable.
    QTest::newRow("no carrier") << true;
}

void tst_MultiHome::noConnectedInterface()
{
    QFETCH(bool, unplugged);
    for (int s = 0; s < segments; ++s)
        QVERIFY(Lab::run({"ip", "link", "set", QStringLiteral("eth-%1").arg(Segments[s]), "down"}));
    if (unplugged) {
        // zt-far is never brought up, and a veth end has no carrier while its peer is down.
        QVERIFY(Lab::run({"ip", "link", "add", "zt-open", "type", "veth", "peer", "name", "zt-far"}));
        QVERIFY(Lab::run({"ip", "addr", "add", "10.99.0.1/24", "dev", "zt-open"}));
        QVERIFY(Lab::run({"ip", "link", "set", "zt-open", "up"}));
    }
    QVERIFY(Probe::scan(window));

    // Whether or not the routing table still took the one fallback copy,
    // the user learns why no switch can have heard it.
    const QString message = statusMessage();
    // Without its first letter the text matches both "No" and "no", wherever it stands in the
    // message.
    QVERIFY2(message.contains(QLatin1String("o network interface is up, connected and has an IPv4 address")),
             qPrintable(message));
    QCOMPARE(debugCount, 1);
}

// The window is a widget and needs the full application object this macro creates.
QTEST_MAIN(tst_MultiHome)
#include "tst_multihome.moc"
