#include "replyreceiver.h"
#include "testreplies.h"
#ifndef Q_OS_WIN
#include "nodescriptors.h"
#endif

#include <QtTest>

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>

// The receiver thread, fed over loopback from a socket of the test's own.

class tst_ReplyReceiver : public QObject
{
    Q_OBJECT

private slots:
    void arrivalOrderAndSender_data();
    void arrivalOrderAndSender();
    void limit();
    void busyTime();
    void sleepsWithoutAnswers();
    void kernelDrops();
    void noDescriptorLeft();

private:
    static void sendTo(QUdpSocket &from, quint16 port, const QByteArray &datagram);
};

void tst_ReplyReceiver::sendTo(QUdpSocket &from, quint16 port, const QByteArray &datagram)
{
    const qint64 sent = from.writeDatagram(datagram, QHostAddress::LocalHost, port);
    QVERIFY2(sent == datagram.size(), qPrintable(from.errorString()));
}

void tst_ReplyReceiver::arrivalOrderAndSender_data()
{
    QTest::addColumn<bool>("dualStack");
    QTest::newRow("IPv4 socket") << false;
    QTest::newRow("dual-stack socket") << true;
}

void tst_ReplyReceiver::arrivalOrderAndSender()
{
    QFETCH(bool, dualStack);
    QUdpSocket socket;
    const QHostAddress any(dualStack ? QHostAddress::Any : QHostAddress::AnyIPv4);
    QVERIFY2(socket.bind(any, 0), qPrintable(socket.errorString()));
    QUdpSocket sender;
    QVERIFY2(sender.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender.errorString()));

    ReplyReceiver receiver;
    std::atomic<int> notified{0};
    QVERIFY2(receiver.start(socket.socketDescriptor(), [&] { ++notified; }), qPrintable(receiver.errorString()));
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(0)));
    sendTo(sender, socket.localPort(), Discovery::request());                         // no reply
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(1)).left(200)); // cut short
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(2)) + QByteArray(400, 'x'));
    for (int n = 3; n < 6; ++n)
        sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(n)));

    QVector<ReceivedReply> taken;
    QTRY_VERIFY((taken += receiver.take(100), taken.size() >= 5));
    QVERIFY(notified > 0);
    receiver.stop();
    taken += receiver.take(100);
    QCOMPARE(taken.size(), 5);
    const QVector<int> expected = {0, 2, 3, 4, 5};
    // The loopback interface, by its flag: its name is "lo" on Linux only.
    // Wine lists none; there the index must at least be known.
    int loopback = 0;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &each : interfaces)
        if (each.flags() & QNetworkInterface::IsLoopBack)
            loopback = each.index();
    for (int i = 0; i < taken.size(); ++i) {
        QCOMPARE(Discovery::fieldText(taken.at(i).reply.description),
                 QByteArray("switch ") + QByteArray::number(expected.at(i)));
        QCOMPARE(taken.at(i).senderAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(taken.at(i).senderPort, sender.localPort());
        if (loopback > 0)
            QCOMPARE(taken.at(i).interfaceIndex, loopback);
        else
            QVERIFY(taken.at(i).interfaceIndex > 0);
    }
    QVERIFY(!receiver.hasQueued());
}

void tst_ReplyReceiver::limit()
{
    QUdpSocket socket;
    QVERIFY2(socket.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(socket.errorString()));
    QUdpSocket sender;
    QVERIFY2(sender.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender.errorString()));

    ReplyReceiver receiver(10);
    QVERIFY2(receiver.start(socket.socketDescriptor(), [] {}), qPrintable(receiver.errorString()));
    for (int n = 0; n < 15; ++n)
        sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(n)));
    QTRY_COMPARE(receiver.overLimit(), qint64(5));
    receiver.stop();
    const QVector<ReceivedReply> taken = receiver.take(100);
    QCOMPARE(taken.size(), 10); // the first ten; the rest were read and dropped
    QCOMPARE(Discovery::fieldText(taken.last().reply.description), QByteArray("switch 9"));

    // A new scan starts from nothing.
    receiver.reset();
    QCOMPARE(receiver.overLimit(), qint64(0));
    QVERIFY2(receiver.start(socket.socketDescriptor(), [] {}), qPrintable(receiver.errorString()));
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(20)));
    QVector<ReceivedReply> again;
    QTRY_VERIFY((again += receiver.take(100), again.size() == 1));
    QCOMPARE(Discovery::fieldText(again.first().reply.description), QByteArray("switch 20"));
}

void tst_ReplyReceiver::busyTime()
{
    QUdpSocket socket;
    QVERIFY2(socket.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(socket.errorString()));
    QUdpSocket sender;
    QVERIFY2(sender.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender.errorString()));

    // While busy it reads and queues, but wakes nobody: the consumer takes
    // the queue on a timer of its own.
    ReplyReceiver receiver;
    std::atomic<int> notified{0};
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(receiver.start(socket.socketDescriptor(), [&] { ++notified; }, 400), qPrintable(receiver.errorString()));
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(0)));
    QTRY_VERIFY(receiver.hasQueued());
    if (clock.elapsed() < 350)
        QCOMPARE(notified.load(), 0);
    QCOMPARE(receiver.take(10).size(), 1);

    // Queued, not taken, when the busy time ends: now it wakes the consumer,
    // and from then on as usual.
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(1)));
    QTRY_COMPARE(notified.load(), 1);
    QCOMPARE(receiver.take(10).size(), 1);
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(2)));
    QTRY_COMPARE(notified.load(), 2);
    QCOMPARE(Discovery::fieldText(receiver.take(10).value(0).reply.description), QByteArray("switch 2"));
    receiver.stop();
}

#ifdef Q_OS_LINUX
// The scheduler's state of this process's thread named `name` ('R'
// running, 'S' asleep), or 0 where there is none.
static char threadState(const QByteArray &name)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        return end > 0 && end + 2 < line.size() ? line.at(end + 2) : 0;
    }
    return 0;
}
#endif

void tst_ReplyReceiver::sleepsWithoutAnswers()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the thread's state from /proc");
#else
    QUdpSocket socket;
    QVERIFY2(socket.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(socket.errorString()));
    QUdpSocket sender;
    QVERIFY2(sender.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender.errorString()));

    // Within the busy time, with nothing arriving, the thread sleeps in the
    // system's wait rather than spinning for the whole scan; an answer wakes
    // it, and it reads it and sleeps again.
    ReplyReceiver receiver;
    QVERIFY2(receiver.start(socket.socketDescriptor(), [] {}, 60 * 1000), qPrintable(receiver.errorString()));
    QTRY_COMPARE(threadState("zelvo-receiver"), 'S');
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(0)));
    QTRY_VERIFY(receiver.hasQueued());
    QCOMPARE(receiver.take(10).size(), 1);
    QTRY_COMPARE(threadState("zelvo-receiver"), 'S');
    receiver.stop();
#endif
}

void tst_ReplyReceiver::kernelDrops()
{
    QUdpSocket socket;
    QVERIFY2(socket.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(socket.errorString()));
#ifdef Q_OS_WIN
    // Winsock does not count what it drops: "cannot tell", not a zero.
    QCOMPARE(ReplyReceiver::kernelDrops(socket.socketDescriptor()), qint64(-1));
    return;
#endif
    QCOMPARE(ReplyReceiver::kernelDrops(socket.socketDescriptor()), qint64(0));
    // A tiny buffer that nobody reads overflows at once.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1);
    QUdpSocket sender;
    QVERIFY2(sender.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender.errorString()));
    for (int n = 0; n < 50; ++n)
        sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(n)));
    const qint64 drops = ReplyReceiver::kernelDrops(socket.socketDescriptor());
    QVERIFY2(drops > 0 && drops < 50, qPrintable(QString::number(drops)));
    QCOMPARE(ReplyReceiver::kernelDrops(-1), qint64(-1));
}

void tst_ReplyReceiver::noDescriptorLeft()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no per-process descriptor limit to exhaust");
#else
    QUdpSocket socket;
    QVERIFY2(socket.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(socket.errorString()));
    QUdpSocket sender;
    QVERIFY2(sender.bind(QHostAddress(QHostAddress::LocalHost), 0), qPrintable(sender.errorString()));

    // Without a descriptor to wake its thread by, it starts none and says
    // why; stopping it, or dropping it, returns at once.
    ReplyReceiver receiver;
    {
        NoDescriptorsLeft none;
        QVERIFY(none.full());
        QVERIFY(!receiver.start(socket.socketDescriptor(), [] {}, 400));
        QCOMPARE(receiver.errorString(), QString::fromLocal8Bit(std::strerror(EMFILE)));
        receiver.stop();
        ReplyReceiver another;
        QVERIFY(!another.start(socket.socketDescriptor(), [] {}));
    }
    receiver.stop();
    QVERIFY(!receiver.hasQueued());

    // With descriptors back it starts and reads as ever.
    QVERIFY2(receiver.start(socket.socketDescriptor(), [] {}), qPrintable(receiver.errorString()));
    QVERIFY(receiver.errorString().isEmpty());
    sendTo(sender, socket.localPort(), Discovery::encode(numberedReply(7)));
    QVector<ReceivedReply> taken;
    QTRY_VERIFY((taken += receiver.take(10), taken.size() == 1));
    QCOMPARE(Discovery::fieldText(taken.first().reply.description), QByteArray("switch 7"));
#endif
}

QTEST_MAIN(tst_ReplyReceiver)
#include "tst_replyreceiver.moc"
