#include "simprocess.h"

#include <QtTest>

#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

// The simulator, seen from outside: a plain UDP client asks, and checks the
// bytes that come back against the reply layout, offset by offset.

namespace {

QByteArray requestBytes()
{
    QByteArray request(276, '\0');
    request[0] = char(0xE0);
    return request;
}

QByteArray field(const QByteArray &text)
{
    return text.leftJustified(128, '\0', true);
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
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
    void deviceFile();
    void malformed_data();
    void malformed();
    void delayAndJitter();
    void badArguments_data();
    void badArguments();
    void help_data();
    void help();

private:
    QList<QByteArray> ask(int expected, int timeoutMs = 3000);
    QString writeFile(const QByteArray &contents);

    QUdpSocket *client = nullptr;
    QTemporaryDir dir;
};

void tst_SwitchSim::init()
{
    client = new QUdpSocket(this);
    QVERIFY2(client->bind(QHostAddress(QHostAddress::AnyIPv4), 0), qPrintable(client->errorString()));
}

void tst_SwitchSim::cleanup()
{
    delete client;
    client = nullptr;
}

QList<QByteArray> tst_SwitchSim::ask(int expected, int timeoutMs)
{
    QList<QByteArray> received;
    client->writeDatagram(requestBytes(), QHostAddress(QHostAddress::LocalHost), 6123);
    (void)QTest::qWaitFor([&] {
        while (client->hasPendingDatagrams())
            received << client->receiveDatagram().data();
        return received.size() >= expected;
    }, timeoutMs);
    return received;
}

QString tst_SwitchSim::writeFile(const QByteArray &contents)
{
    static int serial = 0;
    const QString path = dir.filePath(QStringLiteral("devices-%1.json").arg(++serial));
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
    QCOMPARE(replies.at(0).mid(6, 6), QByteArray::fromHex("025a00000005")); // numbered from --first still
}

void tst_SwitchSim::ignoresNonRequests()
{
    SimProcess sim;
    QVERIFY(sim.start({"--count", "2"}));
    QByteArray reply(276, '\0');
    reply[0] = char(0xE1);
    client->writeDatagram(reply, QHostAddress(QHostAddress::LocalHost), 6123);
    client->writeDatagram(QByteArray(), QHostAddress(QHostAddress::LocalHost), 6123);
    // An odd-sized request is still a request.
    client->writeDatagram(QByteArray(1, char(0xE0)), QHostAddress(QHostAddress::LocalHost), 6123);
    QTRY_COMPARE(sim.answered().size(), 1);
    QVERIFY(sim.answered().first().contains("(1 bytes): 2 replies sent"));
    QTRY_COMPARE(client->pendingDatagramSize(), qint64(276));
}

void tst_SwitchSim::deviceFile()
{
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
    if (kind == QLatin1String("no-nul")) {
        QVERIFY(!r.mid(12, 128).contains('\0'));
        QVERIFY(!r.mid(140, 128).contains('\0'));
    }
    if (kind == QLatin1String("bad-utf8")) {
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
    QVERIFY2(arrivals.first() >= 140, qPrintable(QString::number(arrivals.first())));
    QVERIFY2(arrivals.last() - arrivals.first() >= 50, "replies were not spread");
    QVERIFY2(arrivals.last() < 1000, qPrintable(QString::number(arrivals.last())));
}

void tst_SwitchSim::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("devicesJson"); // written to a file and appended as --devices FILE
    QTest::addColumn<QString>("message");

    const QByteArray ok = R"("ip": "192.0.2.10", "mac": "00:11:22:33:44:55")";
    QTest::newRow("count zero") << QStringList{"--count", "0"} << QByteArray() << "--count must be a whole number";
    QTest::newRow("count text") << QStringList{"--count", "many"} << QByteArray() << "not \"many\"";
    QTest::newRow("negative delay") << QStringList{"--delay", "-5"} << QByteArray() << "--delay must be";
    QTest::newRow("burst and jitter") << QStringList{"--burst", "--jitter", "10"} << QByteArray() << "exclude each other";
    QTest::newRow("unknown kind") << QStringList{"--malformed", "weird"} << QByteArray() << "--malformed must be one of";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << QByteArray() << "frobnicate";
    QTest::newRow("stray argument") << QStringList{"extra"} << QByteArray() << "unexpected argument \"extra\"";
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
    QTest::newRow("endless device file") << QStringList{"--devices", "/dev/zero"} << QByteArray() << "larger than 64 MiB";
    QTest::newRow("bad mac") << QStringList() << QByteArray(R"([{"model": 1, "ip": "1.2.3.4", "mac": "00:11:22:33:44"}])") << "\"mac\" must be";
    QTest::newRow("second entry") << QStringList() << "[{\"model\": 1, " + ok + "}, {\"model\": 1.5, " + ok + "}]" << "device 1:";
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

    if (!devicesJson.isNull())
        arguments << "--devices" << writeFile(devicesJson);
    QProcess sim;
    sim.start(QStringLiteral(SWITCH_SIM_PATH), arguments);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 2);
    const QString errors = QString::fromUtf8(sim.readAllStandardError());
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
    sim.start(QStringLiteral(SWITCH_SIM_PATH), {option});
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    const QByteArray text = sim.readAllStandardOutput();
    for (const char *option : {"--count", "--first", "--first-ip", "--devices", "--delay", "--jitter", "--burst", "--malformed",
                               "short, long, empty, no-nul, bad-utf8, type-e0"})
        QVERIFY2(text.contains(option), option);
}

QTEST_GUILESS_MAIN(tst_SwitchSim)
#include "tst_switchsim.moc"
