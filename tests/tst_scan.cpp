#include "accessibility.h"
#include "mainwindow.h"
#include "messages.h"
#include "nodescriptors.h"
#include "replyreceiver.h"
#include "replysender.h"
#include "scanlock.h"
#include "testreplies.h"
#include "windowprobe.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

// Scans and reply intake, with replies sent to 127.0.0.1:6123 from a socket
// of the test's own. Runs inside an isolated network namespace, since every
// scan broadcasts.

namespace {

struct Logged
{
    QString text;
    QString file;
    QString function;
    QString category;
};

QVector<Logged> logged;
QStringList warnings;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg) {
        warnings.append(text);
        return;
    }
    logged.append({text, QString::fromUtf8(context.file), QString::fromUtf8(context.function),
                       QString::fromUtf8(context.category)});
}

int countLogged(const QString &text)
{
    return int(std::count_if(logged.cbegin(), logged.cend(), [&](const Logged &l) { return l.text == text; }));
}

} // namespace

class tst_Scan : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void timeline();
    void debugMessages();
    void rowsInArrivalOrder();
    void growsPastSixteen();
    void ignoredDatagrams_data();
    void ignoredDatagrams();
    void replyBeforeFirstClick();
    void closedBetweenScans();
    void receiveBuffer();
    void burstAllListed();
    void floodKeepsTimeline();
    void lostAnswersReported();
    void burstBeforeFirstClick();
    void stockBufferBurst();
    void oneCpuListsOncePaused();
    void searchingWindowGetsAnswers();
    void portHeldByOtherProgram();
    void plainIPv4ListenerSharesPort();
    void noDescriptorToRead();
    void waitsForAnotherSearch_data();
    void waitsForAnotherSearch();
    void newWindowWaitsToBind();
    void saysWhoElseListens_data();
    void saysWhoElseListens();
    void sendFailure();

private:
    QPushButton *button() const { return Probe::button(window); }
    QProgressBar *progress() const { return Probe::progress(window); }
    QUdpSocket *socket() const { return Probe::socket(window); }
    QTableWidget *table() const { return Probe::deviceTable(window); }
    QStringList rowTexts(int row) const { return Probe::rowTexts(window, row); }
    bool rowIsBlank(int row) const { return Probe::rowIsBlank(window, row); }
    void send(const QByteArray &datagram);
    void send(const DeviceReply &reply) { send(Discovery::encode(reply)); }
    void click() { QTest::mouseClick(button(), Qt::LeftButton); }
    bool waitForScanEnd() { return QTest::qWaitFor([this] { return button()->isEnabled(); }, 5000); }

    MainWindow *window = nullptr;
    QUdpSocket *sender = nullptr;
    QtMessageHandler previousHandler = nullptr;
};

void tst_Scan::init()
{
    logged.clear();
    warnings.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
    window = new MainWindow(nullptr);
    window->show();
    sender = new QUdpSocket(this);
    QVERIFY2(sender->bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender->errorString()));
}

void tst_Scan::cleanup()
{
    delete window;
    window = nullptr;
    delete sender;
    sender = nullptr;
    qInstallMessageHandler(previousHandler);
    // The toolkit warns, for one, when a bound socket is bound again.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

void tst_Scan::send(const QByteArray &datagram)
{
    const qint64 sent = sender->writeDatagram(datagram, QHostAddress::LocalHost, DiscoveryPort);
    QVERIFY2(sent == datagram.size(), qPrintable(sender->errorString()));
}

void tst_Scan::timeline()
{
    struct Step
    {
        int value;
        bool buttonEnabled;
        qint64 at;
    };
    QVector<Step> steps;
    QElapsedTimer clock;
    connect(progress(), &QProgressBar::valueChanged, this,
            [&](int value) { steps.append({value, button()->isEnabled(), clock.elapsed()}); });

    for (int scan = 0; scan < 2; ++scan) {
        steps.clear();
        clock.start();
        click();
        QVERIFY(!button()->isEnabled());
        QCOMPARE(progress()->value(), 0);
        QCOMPARE(socket()->state(), QAbstractSocket::BoundState);
        QCOMPARE(socket()->localPort(), DiscoveryPort);
        click(); // a click during the scan does nothing
        QVERIFY(waitForScanEnd());
        const qint64 length = clock.elapsed();

        QVector<int> values;
        for (const Step &step : steps) {
            values << step.value;
            QVERIFY2(!step.buttonEnabled, qPrintable(QStringLiteral("enabled at %1").arg(step.value)));
        }
        // The first scan starts from the initial 0, so setting 0 again changes nothing.
        QVector<int> expected = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
        if (scan > 0)
            expected.prepend(0);
        QCOMPARE(values, expected);
        for (int i = 1; i < steps.size(); ++i)
            QVERIFY2(steps.at(i).at - steps.at(i - 1).at >= 85,
                     qPrintable(QStringLiteral("tick %1 came after %2 ms").arg(i).arg(steps.at(i).at - steps.at(i - 1).at)));
        QVERIFY2(length >= 950 && length < 2000, qPrintable(QStringLiteral("scan took %1 ms").arg(length)));

        QCOMPARE(progress()->value(), 100);
        QCOMPARE(socket()->state(), QAbstractSocket::UnconnectedState);
    }
    QCOMPARE(countLogged(QStringLiteral("send_hello 1")), 2);
    QCOMPARE(countLogged(QStringLiteral("timer stop")), 2);
}

void tst_Scan::debugMessages()
{
    click();
    send(testReply(1, "c0a80101", "001122334455", "a", "b"));
    QTRY_COMPARE(countLogged(QStringLiteral("incoming message ")), 1);
    QVERIFY(waitForScanEnd());

    QStringList texts;
    for (const Logged &l : logged)
        texts << l.text;
    QCOMPARE(texts, (QStringList{"send_hello 1", "incoming message ", "timer stop"}));
    const QStringList functions = {"void MainWindow::send_hello()", "void MainWindow::read_sk()",
                                   "void MainWindow::connect_timer()"};
    for (int i = 0; i < logged.size(); ++i) {
        QCOMPARE(logged.at(i).file, QStringLiteral("untitled/mainwindow.cpp"));
        QCOMPARE(logged.at(i).function, functions.at(i));
        QCOMPARE(logged.at(i).category, QStringLiteral("default"));
    }
}

void tst_Scan::rowsInArrivalOrder()
{
    const QList<DeviceReply> replies = {
        testReply(0, "c0a801fe", "001a2b3c4d5e", "Core switch", "Server room"),
        testReply(9, "0a000001", "02aabbccddee", "Коммутатор", "Этаж 2"),
        testReply(12, "ac100001", "0a0b0c0d0e0f", "", "Hall"),
        testReply(4, "c0a801fe", "001a2b3c4d5e", "Core switch", "Server room"), // same device again
    };
    const QList<QStringList> expected = {
        {"Unknown", "192.168.1.254", "00:1A:2B:3C:4D:5E", "Core switch", "Server room"},
        {"Zelvo-310", "10.0.0.1", "02:AA:BB:CC:DD:EE", QString::fromUtf8("Коммутатор"), QString::fromUtf8("Этаж 2")},
        {"", "172.16.0.1", "0A:0B:0C:0D:0E:0F", "", "Hall"},
        {"Zelvo-200", "192.168.1.254", "00:1A:2B:3C:4D:5E", "Core switch", "Server room"},
    };

    click();
    for (const DeviceReply &reply : replies)
        send(reply);
    QTRY_COMPARE(rowTexts(3), expected.at(3));
    for (int row = 0; row < expected.size(); ++row)
        QCOMPARE(rowTexts(row), expected.at(row));
    QVERIFY(!table()->item(2, 0)->data(Qt::DisplayRole).isValid()); // model 12: no text at all
    QVERIFY(rowIsBlank(4));
    for (int column = 0; column < 5; ++column) {
        QTableWidgetItem *cell = table()->item(1, column);
        QCOMPARE(cell->flags(), Qt::NoItemFlags);
        QCOMPARE(cell->data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    }

    QVERIFY(waitForScanEnd());
    QCOMPARE(rowTexts(0), expected.at(0)); // the rows stay until the next click
    QCOMPARE(table()->rowCount(), 16);
}

void tst_Scan::growsPastSixteen()
{
    click();
    for (int n = 0; n < 16; ++n)
        send(numberedReply(n));
    QTRY_VERIFY(!rowIsBlank(15));
    QCOMPARE(table()->rowCount(), 16);

    send(numberedReply(16));
    QTRY_COMPARE(table()->rowCount(), 17);
    QTRY_VERIFY(!rowIsBlank(16));
    for (int n = 17; n < 20; ++n)
        send(numberedReply(n));
    QTRY_COMPARE(table()->rowCount(), 20);
    QTRY_VERIFY(!rowIsBlank(19));
    for (int row = 0; row < 20; ++row)
        QCOMPARE(rowTexts(row).at(3), QStringLiteral("switch %1").arg(row));
    QVERIFY(waitForScanEnd());
    QCOMPARE(table()->rowCount(), 20);

    // The next click returns to 16 blank rows before anything is received.
    click();
    QCOMPARE(table()->rowCount(), 16);
    for (int row = 0; row < 16; ++row)
        QVERIFY2(rowIsBlank(row), qPrintable(QStringLiteral("row %1").arg(row)));
    for (int n = 100; n < 105; ++n)
        send(numberedReply(n));
    QTRY_VERIFY(!rowIsBlank(4));
    QVERIFY(waitForScanEnd());
    QCOMPARE(table()->rowCount(), 16);
    QCOMPARE(rowTexts(0).at(3), QStringLiteral("switch 100"));
    for (int row = 5; row < 16; ++row)
        QVERIFY(rowIsBlank(row));
}

void tst_Scan::ignoredDatagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");

    const QByteArray reply = Discovery::encode(numberedReply(1));
    QTest::newRow("request") << Discovery::request();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("1 byte") << QByteArray(1, char(0xE1));
    QTest::newRow("275 bytes") << reply.left(275);
    QTest::newRow("100 bytes") << reply.left(100);
    QTest::newRow("other type") << QByteArray(reply).replace(0, 1, "\x01");
}

void tst_Scan::ignoredDatagrams()
{
    QFETCH(QByteArray, datagram);

    click();
    for (int i = 0; i < 3; ++i)
        send(datagram);
    // Replies after the ignored ones are listed: the socket kept notifying.
    const QByteArray longReply = Discovery::encode(numberedReply(7)) + QByteArray(124, 'z');
    send(longReply);
    send(numberedReply(8));
    QTRY_VERIFY(!rowIsBlank(1));
    QCOMPARE(rowTexts(0).at(3), QStringLiteral("switch 7"));
    QCOMPARE(rowTexts(1).at(3), QStringLiteral("switch 8"));
    QVERIFY(rowIsBlank(2));
    QCOMPARE(countLogged(QStringLiteral("incoming message ")), 2);
    QVERIFY(waitForScanEnd());
}

void tst_Scan::replyBeforeFirstClick()
{
    send(numberedReply(3));
    QTRY_COMPARE(rowTexts(0).at(3), QStringLiteral("switch 3"));
    click();
    QVERIFY(rowIsBlank(0));
    QVERIFY(waitForScanEnd());
    QVERIFY(rowIsBlank(0));
}

void tst_Scan::closedBetweenScans()
{
    click();
    QVERIFY(waitForScanEnd());
    QCOMPARE(socket()->state(), QAbstractSocket::UnconnectedState);
    send(numberedReply(1)); // nobody listens: the kernel drops it

    click();
    QCOMPARE(socket()->state(), QAbstractSocket::BoundState);
    QCOMPARE(socket()->localPort(), DiscoveryPort);
    send(numberedReply(2));
    QTRY_VERIFY(!rowIsBlank(0));
    QCOMPARE(rowTexts(0).at(3), QStringLiteral("switch 2"));
    QVERIFY(waitForScanEnd());
    QVERIFY(rowIsBlank(1));
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

void tst_Scan::receiveBuffer()
{
    QFile limitFile(QStringLiteral("/proc/sys/net/core/rmem_max"));
    QVERIFY(limitFile.open(QIODevice::ReadOnly));
    const int limit = limitFile.readAll().trimmed().toInt();
    const int wanted = qMin(4 * 1024 * 1024, limit);

    // Asked for at start-up, and again after every bind, since abort() drops it.
    for (int scan = 0; scan < 2; ++scan) {
        const int granted = socket()->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
        QVERIFY2(granted >= wanted, qPrintable(QStringLiteral("%1 < %2").arg(granted).arg(wanted)));
        click();
        QVERIFY(waitForScanEnd());
        click();
    }
    QVERIFY(waitForScanEnd());
}

void tst_Scan::burstAllListed()
{
    // As many back-to-back replies as the granted buffer surely holds.
    const int granted = socket()->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    const int burst = qBound(100, granted / 2048, 3000);
    click();
    for (int n = 0; n < burst; ++n)
        send(numberedReply(n));
    QVERIFY(waitForScanEnd());
    QCOMPARE(table()->rowCount(), burst);
    for (int row = 0; row < burst; row += 97)
        QCOMPARE(rowTexts(row).at(3), QStringLiteral("switch %1").arg(row));
    QCOMPARE(rowTexts(burst - 1).at(3), QStringLiteral("switch %1").arg(burst - 1));
    QCOMPARE(countLogged(QStringLiteral("incoming message ")), burst);
}

void tst_Scan::floodKeepsTimeline()
{
    // Another host floods the port as fast as it can, from its own thread.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        ReplySender flooder;
        const QByteArray datagram = Discovery::encode(numberedReply(1));
        while (!stop)
            if (flooder.send(datagram))
                ++sent;
    });
    QTest::qWait(50);

    QElapsedTimer clock;
    clock.start();
    click();
    const bool ended = waitForScanEnd();
    const qint64 length = clock.elapsed();
    stop = true;
    flood.join();

    // The flood only stops once the scan has ended, so a scan that waits for a quiet
    // socket never ends at all; how long it takes is the benchmark's business.
    QVERIFY2(ended, qPrintable(QStringLiteral("the scan did not end within %1 ms under a flood").arg(length)));
    QCOMPARE(progress()->value(), 100);
    QVERIFY(sent > 0);
    QVERIFY(table()->rowCount() > 16);
    QVERIFY(!rowIsBlank(table()->rowCount() - 1));

    // However long it goes on, the list stops at the limit, and says so.
    int rows = 0;
    QTRY_VERIFY_WITH_TIMEOUT((rows = table()->rowCount(), QTest::qWait(300), rows == table()->rowCount()), 60000);
    QVERIFY2(rows <= ReplyReceiver::DefaultLimit, qPrintable(QString::number(rows)));
    const QString message = window->statusBar()->currentMessage();
    if (rows == ReplyReceiver::DefaultLimit)
        QVERIFY2(message.contains(Discovery::limitMessage(ReplyReceiver::DefaultLimit, DiscoveryPort)), qPrintable(message));
    warnings.clear();
    if (rows < ReplyReceiver::DefaultLimit) {
        // Said where the test's log shows it, not into the captured warnings.
        const QtMessageHandler capturing = qInstallMessageHandler(previousHandler);
        qWarning("only %d of %d flooding replies were listed: the limit was not reached", rows, int(sent));
        qInstallMessageHandler(capturing);
    }
}

void tst_Scan::lostAnswersReported()
{
    // The window's socket gets the smallest buffer the kernel grants, and
    // three hosts answer at once: some answers cannot but be dropped.
    click();
    const int fd = int(socket()->socketDescriptor());
    const int tiny = 1;
    QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
    std::vector<std::thread> hosts;
    for (int host = 0; host < 3; ++host)
        hosts.emplace_back([host] {
            ReplySender sender;
            for (int n = 0; n < 3000; ++n)
                sender.send(Discovery::encode(numberedReply(host * 3000 + n)));
        });
    for (std::thread &host : hosts)
        host.join();
    QVERIFY(waitForScanEnd());

    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QLatin1String(" answers were lost: they came faster than the system's receive buffer for UDP port 6123 could hold")),
             qPrintable(message));
    const int lost = QLocale().toInt(message.section(QLatin1Char(' '), 0, 0));
    QVERIFY2(lost > 0, qPrintable(message));
    QTRY_VERIFY2(lost + table()->rowCount() >= 9000, qPrintable(message)); // the count adds up
    QVERIFY(table()->rowCount() < 9000);
    // Told with the count at the search's end, where the focus goes back to.
    QTRY_COMPARE(button()->accessibleDescription(),
                 QStringLiteral("%1 switches answered. %2").arg(QLocale().toString(table()->rowCount()), message));
}

void tst_Scan::burstBeforeFirstClick()
{
    // No scan runs, so no intake timer lists a backlog: the receiver's
    // wake-ups and read_sk's own next turns must list all of it.
    for (int n = 0; n < 1500; ++n)
        send(numberedReply(n));
    QTRY_COMPARE(table()->rowCount(), 1500);
    QCOMPARE(rowTexts(1499).at(3), QStringLiteral("switch 1499"));
    QCOMPARE(rowTexts(0).at(3), QStringLiteral("switch 0"));
    click();
    QCOMPARE(table()->rowCount(), 16);
    QVERIFY(rowIsBlank(0));
    QVERIFY(waitForScanEnd());
}

void tst_Scan::stockBufferBurst()
{
    // The receive buffer of a stock kernel (net.core.rmem_max 212992) holds
    // some 300 replies. The window's thread is kept busy here, sending the
    // burst itself, as it is while it lists rows or paints; every reply must
    // still be taken off the socket in time. The burst goes in steps well
    // within the buffer, each given ample time to be taken, so that a slow
    // machine cannot lose any.
    click();
    socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 212992);
    const int burst = 1500;
    const int fd = int(socket()->socketDescriptor());
    for (int n = 0; n < burst; ++n) {
        send(numberedReply(n));
        if (n % 100 != 99)
            continue;
        QElapsedTimer waited;
        waited.start();
        int next = 0; // the size of the next queued datagram: 0 once drained
        while (::ioctl(fd, FIONREAD, &next) == 0 && next > 0 && !waited.hasExpired(200))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QVERIFY(waitForScanEnd());
    QTRY_COMPARE(table()->rowCount(), burst);
    QCOMPARE(rowTexts(0).at(3), QStringLiteral("switch 0"));
    QCOMPARE(rowTexts(burst - 1).at(3), QStringLiteral("switch %1").arg(burst - 1));
    QCOMPARE(countLogged(QStringLiteral("incoming message ")), burst);
    QVERIFY2(window->statusBar()->currentMessage().isEmpty(), qPrintable(window->statusBar()->currentMessage()));
}

void tst_Scan::oneCpuListsOncePaused()
{
    // A window made while this process may use one CPU only.
    cpu_set_t all;
    CPU_ZERO(&all);
    QVERIFY(::sched_getaffinity(0, sizeof all, &all) == 0);
    int own = 0;
    while (!CPU_ISSET(own, &all))
        ++own;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(own, &one);
    QVERIFY(::sched_setaffinity(0, sizeof one, &one) == 0);
    delete window;
    window = new MainWindow(nullptr);
    window->show();
    ::sched_setaffinity(0, sizeof all, &all); // the window decided when it was made

    // Answers pour in for 200 ms, one a millisecond, sent from this thread
    // between the window's turns, so that no turn can come without one
    // having come since the last: meanwhile the window lists nothing.
    click();
    int sent = 0;
    bool blankMeanwhile = true;
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(200)) {
        send(numberedReply(sent++));
        QTest::qWait(1);
        blankMeanwhile = blankMeanwhile && rowIsBlank(0);
    }
    QVERIFY2(blankMeanwhile, "rows were listed while answers poured in");

    // Once they pause, all are listed, in order, while the scan still runs.
    QTRY_COMPARE_WITH_TIMEOUT(table()->rowCount(), qMax(sent, 16), 500);
    QTRY_VERIFY(!rowIsBlank(sent - 1));
    QVERIFY(!button()->isEnabled());
    QCOMPARE(rowTexts(0).at(3), QStringLiteral("switch 0"));
    QCOMPARE(rowTexts(sent - 1).at(3), QStringLiteral("switch %1").arg(sent - 1));
    QVERIFY(waitForScanEnd());
    QCOMPARE(countLogged(QStringLiteral("incoming message ")), sent);
}

void tst_Scan::searchingWindowGetsAnswers()
{
    // A second window, started later and left idle, bound the port after
    // the first one did; unicast answers go to the newest socket.
    MainWindow idle(nullptr);
    auto idleTable = idle.findChild<QTableWidget *>(QStringLiteral("tableID"))
                         ->findChild<QTableWidget *>(QString(), Qt::FindDirectChildrenOnly);
    click();
    send(numberedReply(1));
    QTRY_COMPARE(rowTexts(0).at(3), QStringLiteral("switch 1"));
    QVERIFY(waitForScanEnd());
    QVERIFY(!idleTable->item(0, 3)->data(Qt::DisplayRole).isValid());
}

void tst_Scan::portHeldByOtherProgram()
{
    delete window;
    // Freed whatever fails, so that later tests find the port free.
    const std::unique_ptr<QUdpSocket> holder(new QUdpSocket);
    QVERIFY2(holder->bind(QHostAddress::AnyIPv4, DiscoveryPort, QAbstractSocket::DontShareAddress),
             qPrintable(holder->errorString()));
    window = new MainWindow(nullptr);

    const QString prefix = QStringLiteral("Cannot listen on UDP port 6123: ");
    QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));
    // Outside a search, told at once to the button, where the focus starts.
    QCOMPARE(button()->accessibleDescription(), message);

    // A search asks from a port of its own, lists what comes back there
    // and names the holder, who gets what is sent to port 6123.
    click();
    QVERIFY(!button()->isEnabled());
    const quint16 own = socket()->localPort();
    QVERIFY(own != 0 && own != DiscoveryPort);
    // The holder is named once its lookup, off the window's thread, is done.
    const QString held = QStringLiteral("Another program on this computer holds UDP port 6123 (pid %1")
                             .arg(QCoreApplication::applicationPid());
    QTRY_VERIFY2(window->statusBar()->currentMessage().startsWith(held),
                 qPrintable(window->statusBar()->currentMessage()));
    message = window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QLatin1String("answers sent to port 6123 go to that program")), qPrintable(message));
    send(numberedReply(3)); // to the holder
    QVERIFY2(sender->writeDatagram(Discovery::encode(numberedReply(4)), QHostAddress::LocalHost, own) == DatagramSize,
             qPrintable(sender->errorString()));
    QTRY_COMPARE(rowTexts(0).at(3), QStringLiteral("switch 4"));
    QVERIFY(waitForScanEnd());
    QCOMPARE(progress()->value(), 100);
    QVERIFY(rowIsBlank(1));
    // Told as it came, where the focus was, and not again with the count.
    QCOMPARE(table()->accessibleDescription().left(40), message.left(40));
    QTRY_VERIFY(button()->accessibleDescription().startsWith(Accessibility::answeredText(1)));

    holder->close();
    click();
    QVERIFY2(window->statusBar()->currentMessage().isEmpty(), qPrintable(window->statusBar()->currentMessage()));
    QCOMPARE(socket()->localPort(), DiscoveryPort);
    send(numberedReply(5));
    QTRY_COMPARE(rowTexts(0).at(3), QStringLiteral("switch 5"));
    QVERIFY(waitForScanEnd());
}

void tst_Scan::plainIPv4ListenerSharesPort()
{
    // Another program's IPv4 socket that shares the port, as a plain
    // SO_REUSEADDR listener on 0.0.0.0:6123 does, bound before the search:
    // the search's socket, bound since, gets the answers.
    const std::unique_ptr<QUdpSocket> other(new QUdpSocket);
    QVERIFY2(other->bind(QHostAddress::AnyIPv4, DiscoveryPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint),
             qPrintable(other->errorString()));
    click();
    for (int n = 0; n < 5; ++n)
        send(numberedReply(n));
    QTRY_COMPARE(rowTexts(4).at(3), QStringLiteral("switch 4"));
    QVERIFY(waitForScanEnd());
    // It has the request, broadcast to every socket on the port, and no answer.
    while (other->hasPendingDatagrams()) {
        QByteArray datagram(int(other->pendingDatagramSize()), '\0');
        other->readDatagram(datagram.data(), datagram.size());
        QVERIFY(!datagram.startsWith(char(ReplyType)));
    }
}

void tst_Scan::noDescriptorToRead()
{
    // One descriptor left, for the socket: none for the receiver's thread.
    delete window;
    window = nullptr;
    {
        NoDescriptorsLeft none;
        QVERIFY(none.full());
        none.leaveOne();
        window = new MainWindow(nullptr);
    }
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("Cannot read the answers on UDP port 6123: %1").arg(QString::fromLocal8Bit(std::strerror(EMFILE))));
    QCOMPARE(socket()->localPort(), DiscoveryPort);

    // The next search starts afresh and lists what answers.
    click();
    QVERIFY2(window->statusBar()->currentMessage().isEmpty(), qPrintable(window->statusBar()->currentMessage()));
    send(numberedReply(3));
    QTRY_COMPARE(rowTexts(0).at(3), QStringLiteral("switch 3"));
    QVERIFY(waitForScanEnd());
}

void tst_Scan::waitsForAnotherSearch_data()
{
    QTest::addColumn<bool>("released");
    QTest::newRow("until it ends") << true;
    QTest::newRow("for a search's length at most") << false;
}

void tst_Scan::waitsForAnotherSearch()
{
    // Another search of ours runs: a click waits for it, saying so, rather
    // than binding a newer socket that would take that search's answers.
    QFETCH(bool, released);
    ScanLock other;
    QVERIFY(other.tryLock());
    click();
    QVERIFY(!button()->isEnabled());
    QCOMPARE(window->statusBar()->currentMessage(), Discovery::waitingMessage());
    QCOMPARE(progress()->value(), 0);
    QCOMPARE(countLogged("send_hello 1"), 0);
    if (released)
        other.unlock();
    // Then it searches as ever; a search that holds on is waited for no longer.
    QTRY_COMPARE_WITH_TIMEOUT(countLogged("send_hello 1"), 1, 3000);
    // One that gave up says so, and on whom.
    const QString holder = QStringLiteral("pid %1, %2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15));
    QCOMPARE(window->statusBar()->currentMessage(), released ? QString() : Discovery::gaveUpWaitingMessage(holder));
    send(numberedReply(1));
    QTRY_COMPARE(rowTexts(0).at(3), QStringLiteral("switch 1"));
    QVERIFY(waitForScanEnd());
    QCOMPARE(ScanLock::heldElsewhere(), !released); // the window let go of it at the end
}

void tst_Scan::newWindowWaitsToBind()
{
    // Started while a search runs, a window binds once that search is over.
    delete window;
    ScanLock other;
    QVERIFY(other.tryLock());
    window = new MainWindow(nullptr);
    QTest::qWait(100);
    QCOMPARE(socket()->state(), QAbstractSocket::UnconnectedState);
    other.unlock();
    QTRY_COMPARE(socket()->state(), QAbstractSocket::BoundState);
    send(numberedReply(1)); // listed before the first click, as ever
    QTRY_COMPARE(rowTexts(0).at(3), QStringLiteral("switch 1"));
}

void tst_Scan::saysWhoElseListens_data()
{
    // The listener's name as the system gives it (its comm, set here with
    // PR_SET_NAME), and as the message shows it.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    const QByteArray ours = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15).toUtf8();
    QTest::newRow("as it is") << ours << QString::fromUtf8(ours);
    // Reversing the words after it, and breaking the message's line.
    QTest::newRow("right-to-left override and newline") << QByteArray("ev\xE2\x80\xAEil\nname")
                                                        << QStringLiteral("ev\\u202Eil\\x0Aname");
}

void tst_Scan::saysWhoElseListens()
{
    // Another program shares the port, bound to the address the answers
    // come to: the system hands it every answer, whatever the window's
    // socket, and the window says so, naming it (after the scan, off the
    // GUI thread).
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    char before[16] = {};
    QVERIFY(::prctl(PR_GET_NAME, before) == 0);
    const auto rename = qScopeGuard([&] { ::prctl(PR_SET_NAME, before); });
    QVERIFY(::prctl(PR_SET_NAME, name.constData()) == 0);
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("192.0.2.1")), DiscoveryPort, QAbstractSocket::ShareAddress));
    click();
    QVERIFY(waitForScanEnd());
    const QString expected = QStringLiteral("Another program on this computer takes every answer on UDP port 6123 (pid %1, %2)")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(shown);
    // In its own order, on one line, wherever it is shown.
    QTRY_COMPARE(window->statusBar()->currentMessage(), expected);
    for (const QString &told : {window->statusBar()->toolTip(), button()->accessibleDescription()})
        QVERIFY2(!told.contains(QChar(0x202E)) && !told.contains(QLatin1Char('\n')), qPrintable(told));
}

void tst_Scan::sendFailure()
{
    if (qgetenv("ZELVO_TEST_NET") != "unrouted")
        QSKIP("needs a namespace without a route (run as tst_scan_unrouted)");

    click();
    // The cause in words, and the system's own error rather than the
    // toolkit's generic "Unable to send a message".
    const QString message = window->statusBar()->currentMessage();
    QCOMPARE(table()->accessibleDescription(), message); // where the focus goes during a search
    QCOMPARE(message, QStringLiteral("Cannot send the discovery request: no network interface is up, connected "
                                     "and has an IPv4 address (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(ENETUNREACH))));
    QCOMPARE(countLogged(QStringLiteral("send_hello 1")), 1);
    QVERIFY(waitForScanEnd());
    QCOMPARE(progress()->value(), 100);
    QCOMPARE(window->statusBar()->currentMessage(), message);
    // Told where the focus is as it came, then the count where the focus
    // went back to: each once, and no "nobody answered" guess beside a
    // failure that says why.
    QTRY_COMPARE(button()->accessibleDescription(), QStringLiteral("No switch answered"));
}

QTEST_MAIN(tst_Scan)
#include "tst_scan.moc"
