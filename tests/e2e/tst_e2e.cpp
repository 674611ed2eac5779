#include "lab.h"
#include "mainwindow.h"
#include "simprocess.h"
#include "windowprobe.h"

#include <QtTest>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

// Whole scans over a real, if namespaced, network: the tool on host "tool",
// switch simulators on the hosts sw-a1 to sw-a4 of segment a (tools/netlab.sh).

class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestOnTheWire();
    void oneSwitch();
    void threeCyrillicSwitches();
    void twentyThenFive();
    void lateSwitch();
    void malformed_data();
    void malformed();
    void realExecutable();
    void closeDuringScan();
    void windowAndZelvoScan_data();
    void windowAndZelvoScan();

private:
    SimProcess *startSim(const QString &host, const QStringList &arguments);
    bool scan() { return Probe::scan(window); }
    QTableWidget *table() const { return Probe::deviceTable(window); }
    QList<QStringList> filledRows() const { return Probe::filledRows(window); }
    bool startDisplay();
    // Starts the real program on the test's display; returns its window id,
    // empty where it did not appear.
    QString launchApp(QProcess &app);
    QByteArray onDisplay(const QString &program, const QStringList &arguments);
    void clickSearch(const QString &windowId);
    QByteArrayList appMessages(QProcess &app);

    MainWindow *window = nullptr;
    std::vector<std::unique_ptr<SimProcess>> sims;
    QProcessEnvironment displayEnvironment;
    QTemporaryDir dir;
    QByteArray appErrors;
};

void tst_EndToEnd::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("ZELVO_LAB_SEGMENTS"), "run through tools/netlab.sh");
    QVERIFY(dir.isValid());
}

void tst_EndToEnd::init()
{
    window = new MainWindow(nullptr);
    window->show();
}

void tst_EndToEnd::cleanup()
{
    delete window;
    window = nullptr;
    sims.clear();
}

SimProcess *tst_EndToEnd::startSim(const QString &host, const QStringList &arguments)
{
    sims.push_back(std::make_unique<SimProcess>());
    SimProcess *sim = sims.back().get();
    if (!sim->start(arguments, host))
        qWarning("switch-sim on %s did not start: %s", qPrintable(host), sim->errors().constData());
    return sim;
}


void tst_EndToEnd::requestOnTheWire()
{
    LAB_REQUIRE_PROGRAM("tshark");
    // Captured on a switch host's own link, as it comes.
    Lab::Capture capture;
    QVERIFY(capture.start(QStringLiteral("sw-a1"), QStringLiteral("eth-a"), QStringLiteral("192.0.2.11")));
    SimProcess *sim = startSim(QStringLiteral("sw-a2"), {"--count", "1"});

    QVERIFY(scan());
    QVERIFY(scan());
    QTRY_COMPARE(sim->answered().size(), 2);
    QTRY_COMPARE(capture.broadcasts().size(), 2);
    for (const QByteArray &request : capture.broadcasts())
        QCOMPARE(request, Lab::requestLine("192.0.2.1")); // 284: the 8-byte UDP header and 276 bytes
    capture.stop();
    QCOMPARE(capture.broadcasts().size(), 2); // exactly one per scan

    // The switch side saw the same.
    for (const QByteArray &line : sim->answered())
        QVERIFY2(line.contains("from 192.0.2.1:6123 to 255.255.255.255 (276 bytes, standard)"), line.constData());
}

void tst_EndToEnd::oneSwitch()
{
    SimProcess *sim = startSim(QStringLiteral("sw-a1"), {"--count", "1", "--first", "7"});
    QVERIFY(scan());
    QCOMPARE(filledRows(), (QList<QStringList>{{"Zelvo-230", "10.20.0.8", "02:5A:00:00:00:07",
                                                QString::fromUtf8("Коммутатор доступа 8"), QString::fromUtf8("Этаж 1/8")}}));
    QCOMPARE(table()->rowCount(), 16);
    QCOMPARE(sim->answered().size(), 1);
}

void tst_EndToEnd::threeCyrillicSwitches()
{
    const QList<QStringList> devices = {
        {"1", "192.0.2.11", "00:1A:2B:00:00:01", "Коммутатор ядра", "Серверная, стойка 1"},
        {"4", "192.0.2.12", "00:1A:2B:00:00:02", "Этаж 2 — доступ", "Кабинет 214"},
        {"8", "192.0.2.13", "00:1A:2B:00:00:03", "Склад: камеры", "Ангар №3"},
    };
    QList<QStringList> expected;
    for (int i = 0; i < devices.size(); ++i) {
        const QStringList &d = devices.at(i);
        QFile file(dir.filePath(QStringLiteral("three-%1.json").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"([{"model": %1, "ip": "%2", "mac": "%3", "description": "%4", "location": "%5"}])")
                       .arg(d.at(0), d.at(1), d.at(2), d.at(3), d.at(4)).toUtf8());
        file.close();
        startSim(QStringLiteral("sw-a%1").arg(i + 1), {"--devices", file.fileName()});
        const char *names[] = {"", "Zelvo-100", "", "", "Zelvo-200", "", "", "", "Zelvo-300"};
        expected << QStringList{names[d.at(0).toInt()], d.at(1), d.at(2), d.at(3), d.at(4)};
    }

    QVERIFY(scan());
    QList<QStringList> rows = filledRows();
    std::sort(rows.begin(), rows.end()); // arrival order between hosts is the network's
    std::sort(expected.begin(), expected.end());
    QCOMPARE(rows, expected);
    QCOMPARE(table()->rowCount(), 16);
}

void tst_EndToEnd::twentyThenFive()
{
    for (int host = 1; host <= 4; ++host)
        startSim(QStringLiteral("sw-a%1").arg(host), {"--count", "5", "--first", QString::number(5 * (host - 1))});
    QVERIFY(scan());
    QCOMPARE(table()->rowCount(), 20);
    const QList<QStringList> rows = filledRows();
    QCOMPARE(rows.size(), 20);
    QSet<QString> macs;
    for (const QStringList &row : rows)
        macs.insert(row.at(2));
    QCOMPARE(macs.size(), 20);

    sims.resize(1); // only sw-a1 answers now
    QVERIFY(scan());
    QCOMPARE(table()->rowCount(), 16);
    QCOMPARE(filledRows().size(), 5);
    for (int row = 0; row < 16; ++row)
        QCOMPARE(!table()->item(row, 1)->text().isEmpty(), row < 5);
}

void tst_EndToEnd::lateSwitch()
{
    SimProcess *late = startSim(QStringLiteral("sw-a1"), {"--count", "1", "--first", "90", "--delay", "1500"});
    startSim(QStringLiteral("sw-a2"), {"--count", "1", "--first", "1"});

    QVERIFY(scan());
    QCOMPARE(filledRows().size(), 1);
    QCOMPARE(filledRows().first().at(1), QStringLiteral("10.20.0.2"));
    // Its answer comes while the socket is closed, and is not kept for later.
    QTRY_COMPARE_WITH_TIMEOUT(late->answered().size(), 1, 3000);
    QVERIFY(scan());
    QCOMPARE(filledRows().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(late->answered().size(), 2, 3000);
    QCOMPARE(filledRows().size(), 1);
    QCOMPARE(filledRows().first().at(1), QStringLiteral("10.20.0.2"));
}

void tst_EndToEnd::malformed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("listed");

    // Too short, empty or not a reply: dropped.
    QTest::newRow("short") << "short" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("type-e0") << "type-e0" << false;
    // Odd but whole replies: listed, with what their fields hold.
    QTest::newRow("long") << "long" << true;
    QTest::newRow("no-nul") << "no-nul" << true;
    QTest::newRow("bad-utf8") << "bad-utf8" << true;
}

void tst_EndToEnd::malformed()
{
    QFETCH(QString, kind);
    QFETCH(bool, listed);

    startSim(QStringLiteral("sw-a1"), {"--count", "2", "--first", "20", "--malformed", kind});
    // A proper reply right after the broken ones.
    startSim(QStringLiteral("sw-a2"), {"--count", "1", "--first", "30", "--delay", "100"});
    for (int round = 0; round < 2; ++round) {
        QVERIFY(scan());
        const QList<QStringList> rows = filledRows();
        QCOMPARE(rows.size(), listed ? 3 : 1);
        QCOMPARE(rows.last().at(1), QStringLiteral("10.20.0.31"));
        if (kind == QLatin1String("no-nul")) {
            QCOMPARE(rows.first().at(3).size(), 128);
            QCOMPARE(rows.first().at(4), QString(128, QLatin1Char('L')));
        }
        if (kind == QLatin1String("bad-utf8"))
            QVERIFY(rows.first().at(3).contains(QChar::ReplacementCharacter));
    }
}

bool tst_EndToEnd::startDisplay()
{
    // tests/with-display.sh gave this test a private display and a window
    // manager; the program under test goes on it, while this process's own
    // windows stay offscreen.
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        return false;
    displayEnvironment = QProcessEnvironment::systemEnvironment();
    displayEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Nothing here draws with OpenGL; without GLX the program loads no GL
    // driver, whose leaks at exit would be blamed on it under LeakSanitizer.
    displayEnvironment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    return true;
}

QString tst_EndToEnd::launchApp(QProcess &app)
{
    delete window; // the program under test holds the port here
    window = nullptr;
    appErrors.clear();
    if (!startDisplay())
        return QString();
    app.setProcessEnvironment(displayEnvironment);
    // Started from its own directory, where its icon lies.
    app.setWorkingDirectory(QFileInfo(QStringLiteral(ZELVO_SEARCHER_PATH)).absolutePath());
    app.start(QStringLiteral(ZELVO_SEARCHER_PATH), QStringList());
    if (!app.waitForStarted(5000))
        return QString();
    QString id;
    (void)QTest::qWaitFor([&] {
        const QByteArray found = onDisplay(QStringLiteral("xdotool"),
                                           {"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(Probe::title())});
        id = QString::fromLatin1(found.trimmed()).section(QLatin1Char('\n'), 0, 0);
        return !id.isEmpty();
    }, 10000);
    return id;
}

QByteArray tst_EndToEnd::onDisplay(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(displayEnvironment);
    process.start(program, arguments);
    process.waitForFinished(5000);
    return process.readAllStandardOutput();
}

void tst_EndToEnd::clickSearch(const QString &windowId)
{
    // The button sits at the top left, inside the layout's 11-pixel margin.
    onDisplay(QStringLiteral("xdotool"), {"mousemove", "--window", windowId, "50", "24", "click", "1"});
}

QByteArrayList tst_EndToEnd::appMessages(QProcess &app)
{
    appErrors += app.readAllStandardError();
    QByteArrayList messages;
    for (const QByteArray &line : appErrors.split('\n'))
        if (line == "send_hello 1" || line == "incoming message " || line == "timer stop")
            messages << line;
    return messages;
}

void tst_EndToEnd::realExecutable()
{
    for (const char *program : {"xdotool", "wmctrl"})
        LAB_REQUIRE_PROGRAM(program);
    startSim(QStringLiteral("sw-a1"), {"--count", "2"});
    startSim(QStringLiteral("sw-a2"), {"--count", "1", "--first", "2", "--delay", "50"});

    QProcess app;
    const QString id = launchApp(app);
    QVERIFY2(!id.isEmpty(), ("the window did not appear: " + app.readAllStandardError()).constData());
    QVERIFY(onDisplay(QStringLiteral("xdotool"), {"getwindowgeometry", id}).contains("Geometry: 800x650"));

    clickSearch(id);
    const QByteArrayList expected = {"send_hello 1", "incoming message ", "incoming message ", "incoming message ",
                                     "timer stop"};
    QTRY_COMPARE_WITH_TIMEOUT(appMessages(app), expected, 5000);

    onDisplay(QStringLiteral("wmctrl"), {"-c", Probe::title()});
    QVERIFY(app.waitForFinished(5000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(appMessages(app), expected);
}

void tst_EndToEnd::closeDuringScan()
{
    for (const char *program : {"xdotool", "wmctrl"})
        LAB_REQUIRE_PROGRAM(program);
    startSim(QStringLiteral("sw-a1"), {"--count", "1"});

    QProcess app;
    const QString id = launchApp(app);
    QVERIFY2(!id.isEmpty(), ("the window did not appear: " + app.readAllStandardError()).constData());
    clickSearch(id);
    QTRY_VERIFY_WITH_TIMEOUT(appMessages(app).contains("incoming message "), 5000);

    onDisplay(QStringLiteral("wmctrl"), {"-c", Probe::title()});
    QVERIFY(app.waitForFinished(5000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // Closed before the scan's end: the last tick never ran.
    QCOMPARE(appMessages(app), (QByteArrayList{"send_hello 1", "incoming message "}));
}

void tst_EndToEnd::windowAndZelvoScan_data()
{
    QTest::addColumn<bool>("windowFirst");
    // The window, started while zelvo-scan searches, binds only after it:
    // bound at once, the newest socket would have taken all its answers.
    QTest::newRow("a window started during a zelvo-scan") << false;
    // zelvo-scan, started while the window searches, waits for it.
    QTest::newRow("zelvo-scan started during a search") << true;
}

void tst_EndToEnd::windowAndZelvoScan()
{
    for (const char *program : {"xdotool", "wmctrl"})
        LAB_REQUIRE_PROGRAM(program);
    QFETCH(bool, windowFirst);
    constexpr int Switches = 40;
    // Answers come half a second after each request.
    startSim(QStringLiteral("sw-a1"), {"--count", QString::number(Switches), "--first-ip", "192.0.2.100", "--delay", "500"});

    QProcess app;
    QProcess scan;
    const auto startScan = [&] {
        scan.start(QStringLiteral(ZELVO_SCAN_PATH), {"--json", "--timeout", windowFirst ? "1000" : "3000"});
        return scan.waitForStarted();
    };
    QString id;
    if (windowFirst) {
        id = launchApp(app);
        QVERIFY2(!id.isEmpty(), ("the window did not appear: " + app.readAllStandardError()).constData());
        clickSearch(id);
        QTRY_VERIFY_WITH_TIMEOUT(appMessages(app).contains("send_hello 1"), 5000);
        QTest::qWait(100);
        QVERIFY(startScan());
    } else {
        QVERIFY(startScan());
        QTest::qWait(200);
        id = launchApp(app);
        QVERIFY2(!id.isEmpty(), ("the window did not appear: " + app.readAllStandardError()).constData());
    }
    QVERIFY(scan.waitForFinished(10000));
    const QByteArray errors = scan.readAllStandardError();
    QSet<QString> heard;
    for (const QByteArray &line : scan.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            heard << QJsonDocument::fromJson(line).object().value("ipv4").toString();
    // Both hear every switch, and neither has anything to warn about.
    QVERIFY2(heard.size() == Switches, qPrintable(QStringLiteral("zelvo-scan heard %1; said: %2").arg(heard.size()).arg(QString::fromUtf8(errors))));
    QVERIFY2(!errors.contains("Another program"), errors.constData());
    QCOMPARE(errors.contains("Waiting for another search on this computer to finish"), windowFirst);
    if (windowFirst)
        QTRY_VERIFY_WITH_TIMEOUT(appMessages(app).contains("timer stop"), 5000);
    else
        QTest::qWait(200); // for what the window printed, had it listed anything
    QCOMPARE(int(appMessages(app).count("incoming message ")), windowFirst ? Switches : 0);

    onDisplay(QStringLiteral("wmctrl"), {"-c", Probe::title()});
    QVERIFY(app.waitForFinished(5000));
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_e2e.moc"
