#include "mainwindow.h"
#include "simprocess.h"
#include "windowprobe.h"

#include <QtTest>

#include <QProcess>

#include <memory>
#include <vector>

// The tool on one LAN through two interfaces (tools/netlab.sh --twice: eth-a
// with 192.0.2.1 and eth-a2 with 192.0.2.2 on segment a, as cable and Wi-Fi
// on one network). The request goes out of both, every switch answers both
// copies, and each switch is listed once, in the window and in zelvo-scan.

class tst_OneLan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void eachSwitchOnce_data();
    void eachSwitchOnce();

private:
    // Four switches on sw-a2 and the same four, byte for byte, on sw-a3:
    // alike, but eight switches all the same.
    void startSwitches();
    std::vector<std::unique_ptr<SimProcess>> sims;
};

void tst_OneLan::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIntValue("ZELVO_LAB_TWICE") == 1, "run through tools/netlab.sh --twice");
}

void tst_OneLan::cleanup()
{
    sims.clear();
}

void tst_OneLan::startSwitches()
{
    for (const char *host : {"sw-a2", "sw-a3"}) {
        sims.push_back(std::make_unique<SimProcess>());
        QVERIFY(sims.back()->start({"--count", "4"}, QString::fromLatin1(host)));
    }
}

void tst_OneLan::eachSwitchOnce_data()
{
    QTest::addColumn<bool>("window");
    QTest::newRow("window") << true;
    QTest::newRow("zelvo-scan") << false;
}

void tst_OneLan::eachSwitchOnce()
{
    QFETCH(bool, window);
    startSwitches();
    QStringList listed; // the sender and the texts of each row
    if (window) {
        MainWindow searcher(nullptr);
        searcher.show();
        QVERIFY(Probe::scan(&searcher));
        QTest::qWait(200); // what was read by the last tick is listed after it
        for (const QStringList &row : Probe::filledRows(&searcher))
            listed << row.join(QLatin1Char('|'));
    } else {
        QProcess scan;
        scan.start(QStringLiteral(ZELVO_SCAN_PATH), {QStringLiteral("--json")});
        QVERIFY(scan.waitForFinished(20000));
        QVERIFY2(scan.exitCode() == 0, scan.readAllStandardError().constData());
        for (const QByteArray &line : scan.readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            listed << QStringList{object.value(QStringLiteral("sender")).toString(), object.value(QStringLiteral("ip")).toString(),
                                  object.value(QStringLiteral("mac")).toString()}
                          .join(QLatin1Char('|'));
        }
    }
    // Both copies of the request were answered: each simulator answered two.
    for (const auto &sim : sims)
        QTRY_COMPARE(sim->output().count("replies sent"), 2);
    QCOMPARE(listed.size(), 8);
    if (!window) {
        // Alike switches stay apart: the same texts from two senders.
        QStringList senders;
        for (const QString &row : listed)
            senders << row.section(QLatin1Char('|'), 0, 0);
        senders.removeDuplicates();
        QCOMPARE(senders.size(), 2);
        listed.removeDuplicates();
        QCOMPARE(listed.size(), 8);
    }
}

QTEST_MAIN(tst_OneLan)
#include "tst_onelan.moc"
