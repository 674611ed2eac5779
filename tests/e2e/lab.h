#ifndef LAB_H
#define LAB_H

#include "mainwindow.h"

#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QUdpSocket>

// Skips the test where a program it needs is missing; under CI that fails it.
#define LAB_REQUIRE_PROGRAM(name)                                                                          \
    do {                                                                                                   \
        if (!Lab::haveProgram(name)) {                                                                     \
            if (qEnvironmentVariableIsSet("CI"))                                                           \
                QFAIL(qPrintable(QString(name) + QStringLiteral(" is not installed")));                    \
            QSKIP(qPrintable(QString(name) + QStringLiteral(" is not installed (scripts/setup.sh --tests installs it)"))); \
        }                                                                                                  \
    } while (false)

// Helpers for tests that run on the tool host of tools/netlab.sh.
namespace Lab {

inline QTableWidget *deviceTable(MainWindow *window)
{
    return window->findChild<QTableWidget *>(QStringLiteral("tableID"))
        ->findChild<QTableWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

// Clicks the scan button and waits for the scan's end.
inline bool scan(MainWindow *window)
{
    auto *button = window->findChild<QPushButton *>(QStringLiteral("MakeID"));
    QTest::mouseClick(button, Qt::LeftButton);
    return !button->isEnabled() && QTest::qWaitFor([button] { return button->isEnabled(); }, 5000);
}

// The rows with any text, each as its five cell texts.
inline QList<QStringList> filledRows(MainWindow *window)
{
    QTableWidget *table = deviceTable(window);
    QList<QStringList> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList texts;
        bool filled = false;
        for (int column = 0; column < 5; ++column) {
            QTableWidgetItem *cell = table->item(row, column);
            texts << (cell ? cell->text() : QString());
            filled = filled || (cell && !cell->text().isEmpty());
        }
        if (filled)
            rows << texts;
    }
    return rows;
}

// A program's full path. Debian keeps ip and nft in /usr/sbin, which is
// not on a normal user's PATH, though they work there inside the test's
// own user namespace.
inline QString program(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin"}) : found;
}

inline bool haveProgram(const QString &name)
{
    return !program(name).isEmpty();
}

// tshark on a lab host's link, printing each datagram to or from port 6123
// as "source,sport,destination,dport,udp length,payload hex" while it runs.
class Capture
{
public:
    ~Capture() { stop(); }

    // Starts and waits until the capture is live: a probe sent to the host
    // must show up first, so that nothing after it can be missed.
    bool start(const QString &host, const QString &interface, const QString &hostAddress)
    {
        process.start(QStringLiteral("ip"), {"netns", "exec", host, "tshark", "-l", "-i", interface, "-f", "udp port 6123",
                                             "-T", "fields", "-E", "separator=,", "-e", "ip.src", "-e", "udp.srcport",
                                             "-e", "ip.dst", "-e", "udp.dstport", "-e", "udp.length", "-e", "udp.payload"});
        QUdpSocket probe;
        return QTest::qWaitFor([&] {
            probe.writeDatagram("probe", QHostAddress(hostAddress), 6123);
            read();
            return captured.contains(hostAddress.toLatin1() + ",6123");
        }, 20000);
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // The broadcasts seen so far, payload hex without separators.
    QByteArrayList broadcasts()
    {
        read();
        QByteArrayList lines;
        for (const QByteArray &line : captured.split('\n'))
            if (line.contains(",255.255.255.255,"))
                lines << QByteArray(line).replace(':', "");
        return lines;
    }

private:
    void read() { captured += process.readAllStandardOutput(); }

    QProcess process;
    QByteArray captured;
};

// The one request a scan sends, as a capture line, from the given address.
inline QByteArray requestLine(const QByteArray &from)
{
    return from + ",6123,255.255.255.255,6123,284,e0" + QByteArray(275 * 2, '0');
}

} // namespace Lab

#endif // LAB_H
