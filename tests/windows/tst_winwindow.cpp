#include "discovery.h"
#include "mainwindow.h"
#include "windowprobe.h"

#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

// The window as a Windows program, under Wine on the lab's tool host, with
// switch-sim answering from another host: its scan through Winsock lists
// every switch of the device file named by ZELVO_DEVICES, texts exact.

class tst_WinWindow : public QObject
{
    Q_OBJECT

private slots:
    void listsTheLabsSwitches();
};

void tst_WinWindow::listsTheLabsSwitches()
{
    QFile file(qEnvironmentVariable("ZELVO_DEVICES"));
    QVERIFY2(file.open(QIODevice::ReadOnly), "set ZELVO_DEVICES to switch-sim's device file");
    const QJsonArray devices = QJsonDocument::fromJson(file.readAll()).array();
    QVERIFY(!devices.isEmpty());
    QList<QStringList> expected;
    for (const QJsonValue &each : devices) {
        const QJsonObject device = each.toObject();
        const char *model = Discovery::modelName(quint8(device.value(QStringLiteral("model")).toInt()));
        expected << QStringList{model ? QString::fromUtf8(model) : QString(), device.value(QStringLiteral("ip")).toString(),
                                device.value(QStringLiteral("mac")).toString(),
                                device.value(QStringLiteral("description")).toString(),
                                device.value(QStringLiteral("location")).toString()};
    }

    MainWindow window(nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(Probe::scan(&window));
    // In the order they came, which is the simulator's, not the file's.
    QList<QStringList> listed = Probe::filledRows(&window);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(listed, expected);
    // Rows past the answers stay blank.
    QVERIFY(Probe::rowIsBlank(&window, expected.size()));
}

QTEST_MAIN(tst_WinWindow)
#include "tst_winwindow.moc"
