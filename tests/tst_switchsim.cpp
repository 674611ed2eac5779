/*
 * Runs the switch simulator as a separate process and judges it by the UDP replies on port 6123,
 * its log and its exit code. Before each test init() opens a fresh client socket and cleanup()
 * removes it, so replies cannot leak from one test into the next. Most tests start a SimProcess
 * with the options in question, send requests through ask() or the socket, and compare the bytes
 * or the log lines. Forged sources go through a raw socket, partly against a simulator on another
 * lab host. The tests for bad arguments and help use QProcess directly, because there the program
 * is expected to exit.
 */
#include "simprocess.h"

#include <QtTest>

#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

// The simulator, seen from outside: a plain UDP client asks, and checks the
// bytes that come back against the reply layout, offset by offset.

namespace {

// A request has the size of a reply: a 12-byte head, two texts of 128 bytes and two 4-byte words,
// 12 + 256 + 8 = 276. Only its first byte is set; the rest stays zero.
QByteArray requestBytes()
{
    QByteArray request(276, '\0');
    request[0] = char(0xE0);
    return request;
}

// Pads with zero bytes to 128 and cuts anything longer. The count is in bytes, so a Cyrillic
// letter uses two of them.
QByteArray field(const QByteArray &text)
{
    return text.leftJustified(128, '\0', true);
}

// Lowest byte first, whatever the byte order of the machine: 128 gives 80 00 00 00 and 0x80000000
// gives 00 00 00 80.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

// A request with a source of the test's choosing, as a forger on the
// segment sends it: a raw IPv4 packet (the lab's namespaces give the
// test CAP_NET_RAW).
bool sendForged(const QByteArray &payload, const char *source, quint16 sourcePort, const char *destination)
{
    // With IPPROTO_RAW the caller supplies the IP header, which is what lets the source address be
    // chosen. Without the capability the socket cannot be opened and the function returns false.
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (fd < 0)
        return false;
    // Fields not set below stay zero. Linux fills in the IP header checksum for raw packets, so it
    // is left alone.
    QByteArray packet(int(sizeof(iphdr) + sizeof(udphdr)), '\0');
    auto *ip = reinterpret_cast<iphdr *>(packet.data());
    ip->version = 4;
    // The header length counts 32-bit words: 5 times 4 is the 20 bytes of an IPv4 header without
    // options.
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    // The payload is added here although it is appended later. For a normal request the total is
    // 20 + 8 + 276 = 304 bytes.
    ip->tot_len = htons(quint16(packet.size() + payload.size()));
    ::inet_pton(AF_INET, source, &ip->saddr);
    ::inet_pton(AF_INET, destination, &ip->daddr);
    auto *udp = reinterpret_cast<udphdr *>(packet.data() + sizeof(iphdr));
    udp->source = htons(sourcePort);
    udp->dest = htons(6123);
    udp->len = htons(quint16(sizeof(udphdr) + payload.size()));
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    // Read while the header pointer is still valid: appending the payload below may move the
    // packet's buffer.
    to.sin_addr.s_addr = ip->daddr;
    packet += payload; // no UDP checksum: optional over IPv4 (and the header pointers are stale now)
    const bool sent = ::sendto(fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
        == packet.size();
    ::close(fd);
    return sent;
}

} // namespace

class tst_SwitchSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answersIndependentClient();
    void firstIp();
    void ignoresNonRequests();
    void anySize();
    void forgedRequests_data();
    void forgedRequests();
    void notFromItself();
    void boundedPerAddress();
    void deviceFile();
    void malformed_data();
    void malformed();
    void delayAndJitter();
    void boundedMemory_data();
    void boundedMemory();
    void badArguments_data();
    void badArguments();
    void help_data();
    void help();

private:
    QList<QByteArray> ask(int expected, int timeoutMs = 3000);
    QString writeFile(const QByteArray &contents);

    // Lives for one test: created in init(), deleted in cleanup().
    QUdpSocket *client = nullptr;
    // Holds the device files for the whole run and deletes them with the test object.
    QTemporaryDir dir;
};

void tst_SwitchSim::init()
{
    client = new QUdpSocket(this);
    // Port 0 lets the system pick a free port, so the client does not compete with the simulator
    // for 6123.
    QVERIFY2(client->bind(QHostAddress(QHostAddress::AnyIPv4), 0), qPrintable(client->errorString()));
}

void tst_SwitchSim::cleanup()
{
    delete client;
    client = nullptr;
}

// Sends one request to the local simulator and returns as soon as the expected number of replies
// is in, or when the time is up. A timeout is not reported here: the caller sees it as a shorter
// list, which is why callers compare the size first.
QList<QByteArray> tst_SwitchSim::ask(int expected, int timeoutMs)
{
    QList<QByteArray> received;
    client->writeDatagram(requestBytes(), QHostAddress(QHostAddress::LocalHost), 6123);
    (void)QTest::qWaitFor([&] {
        // Every waiting datagram is read on each pass, so the list can hold more than was
        // expected, and surplus replies already received show in its size.
        while (client->hasPendingDatagrams())
            received << client->receiveDatagram().data();
        return received.size() >= expected;
    }, timeoutMs);
    return received;
}

QString tst_SwitchSim::writeFile(const QByteArray &contents)
{
    // Counts up across calls, so two files in one run never share a name.
    static int serial = 0;
    const QString path = dir.filePath(QStringLiteral("devices-%1.json").arg(++serial));
    // The file is closed when this object goes out of scope, so its contents are on disk before
    // the simulator is told the path.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return path;
}

void tst_SwitchSim::answersIndependentClient()
{
    SimProcess sim;
    QVERIFY2(sim.start({"--count", "3"}), sim.errors().constData());

    const QList<QByteArray> replies = ask(3);
    QCOMPARE(replies.size(), 3);
    for (int n = 0; n < 3; ++n) {
        const QByteArray &r = replies.at(n);
        QCOMPARE(r.size(), 276);
        QCOMPARE(quint8(r.at(0)), quint8(0xE1));
        // Model numbers run from 0 to 9 and start over.
        QCOMPARE(quint8(r.at(1)), quint8(n % 10));
        QCOMPARE(r.mid(2, 4), QByteArray::fromHex("0a1400") + char(n + 1));
        QCOMPARE(r.mid(6, 6), QByteArray::fromHex("025a000000") + char(n));
        QCOMPARE(quint8(r.at(12 + 127)), quint8(0)); // texts end within their fields
        QCOMPARE(r.mid(268, 4), le32(quint32(n)));
    }
    QCOMPARE(replies.at(0).mid(12, 128), field("Access switch 1"));
    QCOMPARE(replies.at(1).mid(12, 128), field("Коммутатор доступа 2"));
    QCOMPARE(replies.at(2).mid(140, 128), field("Серверная 1/3"));

    // Asked again, it answers again, and says so once per request.
    QCOMPARE(ask(3).size(), 3);
    // Two requests give two log lines although six replies went out. The log arrives through a
    // pipe, perhaps after the datagrams, so the check is retried.
    QTRY_COMPARE(sim.answered().size(), 2);
    const QByteArray line = sim.answered().first();
    QVERIFY2(line.contains("to 127.0.0.1 (276 bytes, standard): 3 replies sent"), line.constData());
}

void tst_SwitchSim::firstIp()
{
    // On the simulator's own segment, running on past a .255.
    SimProcess sim;
    QVERIFY2(sim.start({"--count", "3", "--first", "5", "--first-ip", "192.0.2.254"}), sim.errors().constData());
    const QList<QByteArray> replies = ask(3);
    QCOMPARE(replies.size(), 3);
    QCOMPARE(replies.at(0).mid(2, 4), QByteArray::fromHex("c00002fe"));
    QCOMPARE(replies.at(1).mid(2, 4), QByteArray::fromHex("c00002ff"));
    QCOMPARE(replies.at(2).mid(2, 4), QByteArray::fromHex("c0000300"));
    // --first shifts the numbering in the MAC but not the address, which starts at --first-ip
    // exactly.
    QCOMPARE(replies.at(0).mid(6, 6), QByteArray::fromHex("025a00000005")); // numbered from --first still
}

void tst_SwitchSim::ignoresNonRequests()
{
    SimProcess sim;
    QVERIFY(sim.start({"--count", "2"}));
    // Right size but the type byte of a reply. Neither this nor the empty datagram is counted as a
    // request, which is why the log line below says 2 although four datagrams were sent.
    QByteArray reply(276, '\0');
    reply[0] = char(0xE1);
    client->writeDatagram(reply, QHostAddress(QHostAddress::LocalHost), 6123);
    client->writeDatagram(QByteArray(), QHostAddress(QHostAddress::LocalHost), 6123);
    // A request of another size: a forger's cheapest, and no tool's.
    client->writeDatagram(QByteArray(1, char(0xE0)), QHostAddress(QHostAddress::LocalHost), 6123);
    // One byte too many, 277, so sizes on both sides of 276 are tried.
    client->writeDatagram(requestBytes() + '\0', QHostAddress(QHostAddress::LocalHost), 6123);
    QTRY_VERIFY(sim.output().contains("ignored 2 request(s) in the last second: 2 of another size than 276 bytes\n"));
    QVERIFY(sim.answered().isEmpty());
    // A size of -1 means that no datagram is waiting. It is checked after the log line, when the
    // simulator has dealt with the datagrams.
    QCOMPARE(client->pendingDatagramSize(), qint64(-1));
}

void tst_SwitchSim::anySize()
{
    // For robustness tests, any size counts.
    SimProcess sim;
    QVERIFY(sim.start({"--count", "2", "--any-size"}));
    client->writeDatagram(QByteArray(1, char(0xE0)), QHostAddress(QHostAddress::LocalHost), 6123);
    QTRY_COMPARE(sim.answered().size(), 1);
    QVERIFY(sim.answered().first().contains("(1 bytes): 2 replies sent"));
    // The reply has its full size even when the request was a single byte.
    QTRY_COMPARE(client->pendingDatagramSize(), qint64(276));
}

void tst_SwitchSim::forgedRequests_data()
{
    // An empty malformed column means that the simulator runs without --malformed.
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("sourcePort");
    QTest::addColumn<QString>("malformed");
    // Answered, each would send the replies to the whole segment.
    QTest::newRow("the segment's broadcast address") << "192.0.2.255" << 40000 << "";
    QTest::newRow("the segment's network address") << "192.0.2.0" << 40000 << "";
    // Requests that look like replies: answered once, it would answer
    // itself for ever.
    QTest::newRow("broadcast, replies like requests") << "192.0.2.255" << 6123 << "type-e0";
    // Cannot be sent to: every send would fail.
    QTest::newRow("port 0") << "192.0.2.1" << 0 << "";
}

void tst_SwitchSim::forgedRequests()
{
    // The simulator on another lab host; the forger here, on its segment.
    QFETCH(QString, source);
    QFETCH(int, sourcePort);
    QFETCH(QString, malformed);
    SimProcess sim;
    QStringList arguments = {"--count", "100"};
    if (!malformed.isEmpty())
        arguments << "--malformed" << malformed;
    QVERIFY2(sim.start(arguments, QStringLiteral("sw-a1")), sim.errors().constData());
    QUdpSocket victim; // where the answers to a directed broadcast would come
    // The socket takes the port the forged packet names as its source, because replies would be
    // sent there. With port 0 there is no such place, and binding to 0 would just pick a random
    // port.
    QVERIFY(sourcePort == 0 || victim.bind(QHostAddress::AnyIPv4, quint16(sourcePort), QAbstractSocket::ShareAddress));

    QVERIFY(sendForged(requestBytes(), qPrintable(source), quint16(sourcePort), "192.0.2.11"));
    QTRY_VERIFY2(sim.output().contains("ignored 1 request(s) in the last second: 1 from a broadcast, network, multicast or zero address or port 0\n"),
                 sim.output().constData());
    // The log line has arrived by now, so the request has been handled and a missing answer means
    // refusal, not delay.
    QVERIFY2(sim.answered().isEmpty(), sim.output().constData());
    if (sourcePort != 0)
        QCOMPARE(victim.pendingDatagramSize(), qint64(-1));

    // A real request right after it is answered at once, and only it.
    QVERIFY(client->writeDatagram(requestBytes(), QHostAddress("192.0.2.11"), 6123) == 276);
    // The time limit shows that the refused request does not hold up the next one.
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE(sim.answered().size(), 1);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    // Longer than the one-second log interval, so a loop of the simulator answering its own
    // replies would have added lines by now.
    QTest::qWait(1200); // another second's log
    QCOMPARE(sim.answered().size(), 1);
    // Replies of type 0xE0 look like requests. Had they gone to the broadcast address and come
    // back, the log would say so here.
    QVERIFY(!sim.output().contains("from itself"));
}

void tst_SwitchSim::notFromItself()
{
    // A request from the simulator's own address and port is its own.
    SimProcess sim;
    QVERIFY(sim.start({"--count", "2"}));
    // Source and destination are the same address and port, so an answer would land in the
    // simulator's own socket and could start an endless exchange.
    QVERIFY(sendForged(requestBytes(), "127.0.0.1", 6123, "127.0.0.1"));
    QTRY_VERIFY2(sim.output().contains("ignored 1 request(s) in the last second: 1 from itself\n"), sim.output().constData());
    QVERIFY(sim.answered().isEmpty());
}

void tst_SwitchSim::boundedPerAddress()
{
    // A flood of requests "from" one victim gets it at most --max-rate
    // replies a second, whatever the simulation's size.
    constexpr int Rate = 300;
    SimProcess sim;
    QVERIFY(sim.start({"--count", "100", "--max-rate", QString::number(Rate)}));
    QElapsedTimer clock;
    clock.start();
    int received = 0;
    int asked = 0;
    // Up to 200 requests for 100 replies each ask for 20,000 replies in about two seconds, far
    // above the limit of 300 a second.
    while (clock.elapsed() < 2000) {
        if (asked < 200 && client->writeDatagram(requestBytes(), QHostAddress(QHostAddress::LocalHost), 6123) == 276)
            ++asked;
        // Waiting through the event loop also lets the simulator's output be read while the flood
        // goes on.
        QTest::qWait(5);
        while (client->hasPendingDatagrams()) {
            client->receiveDatagram();
            ++received;
        }
    }
    // Rounded up so that a second already begun counts in full. A run of just over 2000 ms gives
    // 3, so at most 300 + 300 * 3 = 1200 replies may arrive. The remainder check by 100 then shows
    // that no answer was sent in part.
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    // The allowance at the start, and then one second's worth each second,
    // in whole answers.
    QVERIFY2(received >= Rate && received <= Rate + Rate * seconds && received % 100 == 0,
             qPrintable(QStringLiteral("%1 replies to %2 requests (each for 100)").arg(received).arg(asked)));
    QTRY_VERIFY(sim.output().contains("over the limit of replies a second to one address"));
}

void tst_SwitchSim::deviceFile()
{
    // The first device fills every field; the second leaves out texts and words, which must come
    // back as zeros, and writes its MAC with dashes. The value 2147483648 does not fit a signed
    // 32-bit integer, so the words have to be handled as unsigned.
    const QString path = writeFile(R"([
        {"model": 9, "ip": "192.168.1.254", "mac": "00:1A:2B:3C:4D:5E",
         "description": "Коммутатор ядра", "location": "Серверная", "word1": 128, "word2": 2147483648},
        {"model": 255, "ip": "10.0.0.7", "mac": "aa-bb-cc-dd-ee-ff"}
    ])");
    SimProcess sim;
    QVERIFY2(sim.start({"--devices", path}), sim.errors().constData());
    const QList<QByteArray> replies = ask(2);
    QCOMPARE(replies.size(), 2);

    const QByteArray first = QByteArray::fromHex("e109c0a801fe001a2b3c4d5e") + field("Коммутатор ядра")
                           + field("Серверная") + le32(128) + le32(0x80000000u);
    const QByteArray second = QByteArray::fromHex("e1ff0a000007aabbccddeeff") + field("") + field("")
                            + le32(0) + le32(0);
    QCOMPARE(replies.at(0), first);
    QCOMPARE(replies.at(1), second);
}

void tst_SwitchSim::malformed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("type");

    QTest::newRow("short") << "short" << 100 << 0xE1;
    QTest::newRow("long") << "long" << 400 << 0xE1;
    // An empty reply has no first byte, so -1 tells the test to leave the type unchecked.
    QTest::newRow("empty") << "empty" << 0 << -1;
    QTest::newRow("no-nul") << "no-nul" << 276 << 0xE1;
    QTest::newRow("bad-utf8") << "bad-utf8" << 276 << 0xE1;
    QTest::newRow("type-e0") << "type-e0" << 276 << 0xE0;
}

void tst_SwitchSim::malformed()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    QFETCH(int, type);

    SimProcess sim;
    QVERIFY(sim.start({"--count", "1", "--malformed", kind}));
    const QList<QByteArray> replies = ask(1);
    QCOMPARE(replies.size(), 1);
    const QByteArray &r = replies.first();
    QCOMPARE(r.size(), size);
    if (type >= 0)
        QCOMPARE(int(quint8(r.at(0))), type);
    // Both texts must fill all 128 bytes with no terminator, the case where a reader looking for a
    // zero byte would run on into the next field.
    if (kind == QLatin1String("no-nul")) {
        QVERIFY(!r.mid(12, 128).contains('\0'));
        QVERIFY(!r.mid(140, 128).contains('\0'));
    }
    if (kind == QLatin1String("bad-utf8")) {
        // Takes the description up to its first zero byte. Decoding puts U+FFFD wherever the bytes
        // are not valid UTF-8, so finding that character proves that the text is broken.
        const QByteArray text = r.mid(12, 128).left(r.mid(12, 128).indexOf('\0'));
        QVERIFY(QString::fromUtf8(text).contains(QChar::ReplacementCharacter));
    }
}

void tst_SwitchSim::delayAndJitter()
{
    SimProcess sim;
    QVERIFY(sim.start({"--count", "20", "--delay", "150", "--jitter", "300"}));
    QElapsedTimer clock;
    clock.start();
    client->writeDatagram(requestBytes(), QHostAddress(QHostAddress::LocalHost), 6123);
    QVector<qint64> arrivals;
    (void)QTest::qWaitFor([&] {
        while (client->hasPendingDatagrams()) {
            client->receiveDatagram();
            arrivals << clock.elapsed();
        }
        return arrivals.size() >= 20;
    }, 3000);
    QCOMPARE(arrivals.size(), 20);
    // Ten milliseconds below the 150 asked for, to allow for coarse timers. The upper limit of
    // 1000 is well above the 150 + 300 = 450 ms that delay and jitter can add up to.
    QVERIFY2(arrivals.first() >= 140, qPrintable(QString::number(arrivals.first())));
    // Twenty replies with up to 300 ms of jitter should lie well apart; without jitter they would
    // arrive almost together.
    QVERIFY2(arrivals.last() - arrivals.first() >= 50, "replies were not spread");
    QVERIFY2(arrivals.last() < 1000, qPrintable(QString::number(arrivals.last())));
}

void tst_SwitchSim::boundedMemory_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("delay") << QStringList{"--delay", "1000"};
    QTest::newRow("jitter") << QStringList{"--jitter", "1000"};
}

void tst_SwitchSim::boundedMemory()
{
    // Asked 15,000 times a second while every answer waits a second: the
    // requests waiting are capped (it says how many it refused), and its
    // memory stays near what it was at the start. The cap is reached within
    // the first second, so a few seconds show it as well as a minute would.
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory back (its quarantine) and adds
    // its own: resident size tells nothing there.
    QSKIP("resident size under AddressSanitizer is its own; the Release builds run this");
#endif
    QFETCH(QStringList, options);
    constexpr int RequestsPerSecond = 15000;
    constexpr int RunMs = 8000;
    constexpr qint64 BoundKiB = 16 * 1024;
    SimProcess sim;
    QVERIFY(sim.start(QStringList{"--count", "1"} + options));
    // One complete answer comes first, so that memory the simulator takes on first use is already
    // in the starting figure.
    QCOMPARE(ask(1).size(), 1);
    const QString status = QStringLiteral("/proc/%1/status").arg(sim.process.processId());
    // Reads the resident size from the kernel's status file, where the line looks like "VmRSS:
    // 1234 kB", and returns the number in KiB. It returns -1 if the process or the line is gone.
    const auto residentKiB = [&status] {
        QFile file(status);
        if (!file.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return qint64(-1);
    };
    const qint64 start = residentKiB();
    QVERIFY(start > 0);
    qint64 peak = start;
    qint64 asked = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < RunMs) {
        // The number due comes from the elapsed time, so a slow pass is made up for in the next
        // one: after 100 ms 1500 requests are due, however many passes there were. It is computed
        // once for each pass, which keeps the inner loop finite.
        for (const qint64 due = clock.elapsed() * RequestsPerSecond / 1000; asked < due; ++asked)
            client->writeDatagram(requestBytes(), QHostAddress(QHostAddress::LocalHost), 6123);
        QTest::qWait(10); // the pace of asking; its log is read meanwhile
        // The client's own queue is emptied so that replies do not pile up there.
        while (client->hasPendingDatagrams())
            client->receiveDatagram();
        peak = qMax(peak, residentKiB());
    }
    QVERIFY2(peak - start <= BoundKiB, qPrintable(QStringLiteral("%1 KiB at the start, %2 KiB at most after %3 requests")
                                                      .arg(start).arg(peak).arg(asked)));
    // Shows that the cap was really reached; otherwise steady memory would prove little.
    QTRY_VERIFY(sim.output().contains("while too many requests were waiting for their answers"));
}

void tst_SwitchSim::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("devicesJson"); // written to a file and appended as --devices FILE
    QTest::addColumn<QString>("message");

    // A valid address and MAC to paste into entries, so that the field under test is the only
    // thing wrong with them.
    const QByteArray ok = R"("ip": "192.0.2.10", "mac": "00:11:22:33:44:55")";
    QTest::newRow("count zero") << QStringList{"--count", "0"} << QByteArray() << "--count must be a whole number";
    QTest::newRow("count text") << QStringList{"--count", "many"} << QByteArray() << "not \"many\"";
    QTest::newRow("negative delay") << QStringList{"--delay", "-5"} << QByteArray() << "--delay must be";
    QTest::newRow("burst and jitter") << QStringList{"--burst", "--jitter", "10"} << QByteArray() << "exclude each other";
    QTest::newRow("unknown kind") << QStringList{"--malformed", "weird"} << QByteArray() << "--malformed must be one of";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QByteArray() << "frobnicate";
    QTest::newRow("stray argument") << QStringList{"extra"} << QByteArray() << "unexpected argument \"extra\"";
    // The file holds an empty list; what matters is that both options are given at once.
    QTest::newRow("count and devices") << QStringList{"--count", "2"} << QByteArray("[]") << "excludes --count";
    QTest::newRow("first-ip and devices") << QStringList{"--first-ip", "192.0.2.5"} << QByteArray("[]") << "--first-ip";
    QTest::newRow("first-ip not strict") << QStringList{"--first-ip", "192.0.2.05"} << QByteArray() << "--first-ip must be";
    QTest::newRow("missing file") << QStringList{"--devices", "/nonexistent/devices.json"} << QByteArray() << "cannot read /nonexistent/devices.json";
    QTest::newRow("not json") << QStringList() << QByteArray("[{") << "not valid JSON";
    QTest::newRow("not a list") << QStringList() << QByteArray("{}") << "expected a JSON list";
    QTest::newRow("not an object") << QStringList() << QByteArray("[3]") << "device 0: not an object";
    QTest::newRow("model too big") << QStringList() << "[{\"model\": 256, " + ok + "}]" << "device 0: \"model\"";
    QTest::newRow("model missing") << QStringList() << "[{" + ok + "}]" << "\"model\" must be";
    QTest::newRow("bad ip") << QStringList() << QByteArray(R"([{"model": 1, "ip": "300.1.1.1", "mac": "00:11:22:33:44:55"}])") << "\"ip\" must be";
    QTest::newRow("ip with leading zeros") << QStringList() << QByteArray(R"([{"model": 1, "ip": "010.020.030.040", "mac": "00:11:22:33:44:55"}])") << "\"ip\" must be";
    QTest::newRow("ip of three parts") << QStringList() << QByteArray(R"([{"model": 1, "ip": "1.2.3", "mac": "00:11:22:33:44:55"}])") << "\"ip\" must be";
    QTest::newRow("mac with a sign") << QStringList() << QByteArray(R"([{"model": 1, "ip": "1.2.3.4", "mac": "+F:11:22:33:44:55"}])") << "\"mac\" must be";
    QTest::newRow("mac with mixed separators") << QStringList() << QByteArray(R"([{"model": 1, "ip": "1.2.3.4", "mac": "00:11-22:33:44:55"}])") << "\"mac\" must be";
    QTest::newRow("count too big") << QStringList{"--count", "65537"} << QByteArray() << "from 1 to 65536";
    QTest::newRow("rate zero") << QStringList{"--max-rate", "0"} << QByteArray() << "--max-rate must be";
    // Each entry is followed by a comma, and chopped(1) removes the last one. The JSON is then
    // valid and the count, one above the limit, is the only error.
    QTest::newRow("too many devices") << QStringList()
        << "[" + QByteArray("{\"model\": 1, " + ok + "},").repeated(65537).chopped(1) + "]"
        << "lists 65537 devices; at most 65536";
    QTest::newRow("endless device file") << QStringList{"--devices", "/dev/zero"} << QByteArray() << "larger than 64 MiB";
    QTest::newRow("bad mac") << QStringList() << QByteArray(R"([{"model": 1, "ip": "1.2.3.4", "mac": "00:11:22:33:44"}])") << "\"mac\" must be";
    // Entries are numbered from 0, so the second is device 1. Its model 1.5 is a number but not a
    // whole one.
    QTest::newRow("second entry") << QStringList() << "[{\"model\": 1, " + ok + "}, {\"model\": 1.5, " + ok + "}]" << "device 1:";
    // The limit is in bytes: 65 letters of two bytes each make 130, though 65 characters would
    // seem to fit in 128.
    QTest::newRow("text too long") << QStringList()
        << "[{\"model\": 1, " + ok + ", \"location\": \"" + QString(65, QChar(0x416)).toUtf8() + "\"}]"
        << "\"location\" is 130 bytes in UTF-8; at most 128 fit";
    QTest::newRow("unknown field") << QStringList() << "[{\"model\": 1, " + ok + ", \"vlan\": 3}]" << "unknown field \"vlan\"";
    QTest::newRow("word out of range") << QStringList() << "[{\"model\": 1, " + ok + ", \"word2\": -1}]" << "\"word2\" must be";
}

void tst_SwitchSim::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, devicesJson);
    QFETCH(QString, message);

    // Tests for null and not for empty: a row that passes QByteArray() wants no device file at
    // all.
    if (!devicesJson.isNull())
        arguments << "--devices" << writeFile(devicesJson);
    QProcess sim;
    sim.start(QStringLiteral(SWITCH_SIM_PATH), arguments);
    QVERIFY(sim.waitForFinished(5000));
    // Checked before the exit code, which means nothing if the process crashed.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 2);
    const QString errors = QString::fromUtf8(sim.readAllStandardError());
    // The message goes to standard error and starts with the program's name; the row gives just
    // the part that identifies the mistake.
    QVERIFY2(errors.startsWith(QLatin1String("switch-sim: ")) && errors.contains(message), qPrintable(errors));
}

void tst_SwitchSim::help_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("--help") << "--help";
    QTest::newRow("--help-all") << "--help-all";
}

void tst_SwitchSim::help()
{
    QFETCH(QString, option);
    QProcess sim;
    // Help must end the program with exit code 0 before it starts serving, or the wait below would
    // time out.
    sim.start(QStringLiteral(SWITCH_SIM_PATH), {option});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray text = sim.readAllStandardOutput();
    // The last entry is the list of malformed kinds in its exact wording, so a kind added or
    // renamed in the help text fails here until the list is updated.
    for (const char *option : {"--count", "--first", "--first-ip", "--devices", "--delay", "--jitter", "--burst", "--malformed",
                               "--any-size", "--max-rate",
                               "short, long, empty, no-nul, bad-utf8, type-e0"})
        QVERIFY2(text.contains(option), option);
}

// Sockets, processes and the timed waits need an event loop, so a core application is created,
// without any graphics.
QTEST_GUILESS_MAIN(tst_SwitchSim)
#include "tst_switchsim.moc"
