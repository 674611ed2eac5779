/*
 * Pins down the 276-byte discovery record: the request, the encoding and decoding of replies, and
 * the cell texts made from them. Most tests encode a record from testReply(), in some cases
 * overwrite raw bytes at fixed offsets, decode the result through decodeExact() and compare cell
 * texts or fields. The offsets used are type 0, model 1, IP 2, MAC 6, description 12, location 140
 * and the two words from 268. A change to the layout therefore has to be made here as well. The
 * tests share no state, since the decoder writes into a record the caller passes in.
 */
#include "discovery.h"
#include "testreplies.h"

#include <QtTest>

#include <memory>

// Lets the enum be stored in a test data column and fetched back by QFETCH.
Q_DECLARE_METATYPE(Discovery::Datagram)

// Decodes from a heap buffer of exactly `bytes.size()` bytes, so that a read
// past the datagram shows up under AddressSanitizer.
static Discovery::Datagram decodeExact(const QByteArray &bytes, DeviceReply &reply)
{
    // An empty datagram still gets a one-byte buffer, while the size passed to the decoder stays
    // 0.
    std::unique_ptr<char[]> exact(new char[size_t(qMax(1, bytes.size()))]);
    std::memcpy(exact.get(), bytes.constData(), size_t(bytes.size()));
    return Discovery::decode(exact.get(), bytes.size(), reply);
}

// A null cell text stays null here, so that a cell without text can be told from one whose text is
// empty.
static QString textOf(const DeviceReply &reply, int column)
{
    const QByteArray text = Discovery::cellText(reply, column);
    return text.isNull() ? QString() : QString::fromUtf8(text);
}

class tst_Discovery : public QObject
{
    Q_OBJECT

private slots:
    void request();
    void modelNames_data();
    void modelNames();
    void addresses_data();
    void addresses();
    void texts_data();
    void texts();
    void words_data();
    void words();
    void datagramSizes_data();
    void datagramSizes();
    void encodeRoundTrip();
    void fieldTooLong();
};

void tst_Discovery::request()
{
    const QByteArray request = Discovery::request();
    QCOMPARE(request.size(), 276);
    QCOMPARE(quint8(request.at(0)), quint8(0xE0));
    // The type byte and 275 zeros make 276 bytes, the same length as a reply, so length alone
    // cannot tell the two apart.
    QCOMPARE(request.mid(1), QByteArray(275, '\0'));
    QCOMPARE(Discovery::request(), request); // nothing varies between requests
}

void tst_Discovery::modelNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name"); // null: the cell gets no text

    // Code 0 has a text of its own, unlike the codes from 10 up in these rows, which give null.
    QTest::newRow("0") << 0 << QStringLiteral("Unknown");
    QTest::newRow("1") << 1 << QStringLiteral("Zelvo-100");
    QTest::newRow("5") << 5 << QStringLiteral("Zelvo-210");
    QTest::newRow("9") << 9 << QStringLiteral("Zelvo-310");
    QTest::newRow("10") << 10 << QString();
    QTest::newRow("12") << 12 << QString();
    QTest::newRow("255") << 255 << QString();
}

void tst_Discovery::modelNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);

    const DeviceReply reply = testReply(quint8(code), "c0a801fe", "001a2b3c4d5e", "desc", "loc");
    // QCOMPARE treats a null and an empty QString as equal, so nullness needs a check of its own.
    QCOMPARE(textOf(reply, 0).isNull(), name.isNull());
    QCOMPARE(textOf(reply, 0), name);
    // The other four cells are filled whatever the model.
    QCOMPARE(textOf(reply, 1), QStringLiteral("192.168.1.254"));
    QCOMPARE(textOf(reply, 2), QStringLiteral("00:1A:2B:3C:4D:5E"));
    QCOMPARE(textOf(reply, 3), QStringLiteral("desc"));
    QCOMPARE(textOf(reply, 4), QStringLiteral("loc"));
}

void tst_Discovery::addresses_data()
{
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QString>("ipText");
    QTest::addColumn<QString>("macText");

    QTest::newRow("leftmost first") << QByteArray("c0a801fe") << QByteArray("001a2b3c4d5e")
                                    << "192.168.1.254" << "00:1A:2B:3C:4D:5E";
    QTest::newRow("zeros") << QByteArray("00000000") << QByteArray("000000000000")
                           << "0.0.0.0" << "00:00:00:00:00:00";
    QTest::newRow("all ones") << QByteArray("ffffffff") << QByteArray("ffffffffffff")
                              << "255.255.255.255" << "FF:FF:FF:FF:FF:FF";
    // IP bytes are written in decimal without padding, 09 as 9, while MAC bytes keep two
    // upper-case hex digits, 0a as 0A.
    QTest::newRow("no leading zeros") << QByteArray("0a000901") << QByteArray("0a0b0c0d0e0f")
                                      << "10.0.9.1" << "0A:0B:0C:0D:0E:0F";
}

void tst_Discovery::addresses()
{
    QFETCH(QByteArray, ip);
    QFETCH(QByteArray, mac);
    QFETCH(QString, ipText);
    QFETCH(QString, macText);

    DeviceReply decoded;
    const QByteArray wire = Discovery::encode(testReply(1, ip, mac, "", ""));
    // The raw bytes are checked before decoding; otherwise a byte order reversed in both the
    // encoder and the decoder would cancel out and go unnoticed.
    QCOMPARE(wire.mid(2, 4), QByteArray::fromHex(ip));
    QCOMPARE(wire.mid(6, 6), QByteArray::fromHex(mac));
    QCOMPARE(decodeExact(wire, decoded), Discovery::Datagram::Reply);
    QCOMPARE(textOf(decoded, 1), ipText);
    QCOMPARE(textOf(decoded, 2), macText);
}

void tst_Discovery::texts_data()
{
    QTest::addColumn<QByteArray>("descriptionField"); // raw bytes at offset 12, up to 128
    QTest::addColumn<QByteArray>("locationField");    // raw bytes at offset 140, up to 128
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("location");

    const QByteArray full(128, 'd');
    // The description ends at 12 + 128 = 140, where the location starts. With no NUL to stop at,
    // the text must end at the field's size and not run on into "loc".
    QTest::newRow("128 bytes without NUL") << full << QByteArray("loc") << QString::fromLatin1(full) << "loc";
    QTest::newRow("both full") << full << QByteArray(128, 'l') << QString(128, 'd') << QString(128, 'l');
    // The explicit length 5 keeps the bytes after the NUL, which the plain string constructor
    // would drop.
    QTest::newRow("empty") << QByteArray() << QByteArray("\0junk", 5) << "" << "";
    QTest::newRow("stops at NUL") << QByteArray("core\0hidden", 11) << QByteArray("A1") << "core" << "A1";
    QTest::newRow("cyrillic") << QByteArray("Коммутатор ядра") << QByteArray("Серверная 2")
                              << QString::fromUtf8("Коммутатор ядра") << QString::fromUtf8("Серверная 2");
    // The expected texts come from the same Qt conversion, so the row asks for Qt's handling of
    // bad bytes, not for particular replacement characters.
    QTest::newRow("invalid utf-8") << QByteArray("ok\xff\xfe") << QByteArray("\xc3")
                                   << QString::fromUtf8("ok\xff\xfe") << QString::fromUtf8("\xc3");
    // A two-byte character cut by the field's end: the text stays within its field.
    QTest::newRow("cut character") << QByteArray(127, 'x') + "\xd0" << QByteArray("\x9f")
                                   << QString::fromUtf8(QByteArray(127, 'x') + "\xd0")
                                   << QString::fromUtf8("\x9f");
}

void tst_Discovery::texts()
{
    QFETCH(QByteArray, descriptionField);
    QFETCH(QByteArray, locationField);
    QFETCH(QString, description);
    QFETCH(QString, location);

    QByteArray wire = Discovery::encode(testReply(1, "01020304", "010203040506", "", ""));
    // Raw bytes go straight into the encoded record, bypassing setFieldText(). Each replacement is
    // as long as what it replaces, so later offsets stay put; a value over 128 bytes would spill
    // into the next field.
    wire.replace(12, descriptionField.size(), descriptionField);
    wire.replace(140, locationField.size(), locationField);
    QCOMPARE(wire.size(), 276);

    DeviceReply decoded;
    QCOMPARE(decodeExact(wire, decoded), Discovery::Datagram::Reply);
    QCOMPARE(textOf(decoded, 3), description);
    QCOMPARE(textOf(decoded, 4), location);
    // Counted in bytes before the conversion to QString, because the field's limit is in bytes,
    // not characters.
    QVERIFY(Discovery::cellText(decoded, 3).size() <= 128);
}

void tst_Discovery::words_data()
{
    QTest::addColumn<QByteArray>("bytes"); // offsets 268 to 275
    QTest::addColumn<quint32>("word1");
    QTest::addColumn<quint32>("word2");

    // The bytes 80 00 00 00 read as 128 and 00 00 00 80 as 0x80000000, so a swapped byte order
    // fails on both words.
    QTest::newRow("low byte first") << QByteArray::fromHex("8000000000000080") << 128u << 0x80000000u;
    QTest::newRow("mixed") << QByteArray::fromHex("01020304fffffffe") << 0x04030201u << 0xfeffffffu;
    QTest::newRow("zero") << QByteArray(8, '\0') << 0u << 0u;
}

void tst_Discovery::words()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint32, word1);
    QFETCH(quint32, word2);

    // testReply() pads the empty addresses with zero bytes.
    QByteArray wire = Discovery::encode(testReply(1, "", "", "", ""));
    wire.replace(268, 8, bytes);
    DeviceReply decoded;
    QCOMPARE(decodeExact(wire, decoded), Discovery::Datagram::Reply);
    QCOMPARE(decoded.word1, word1);
    QCOMPARE(decoded.word2, word2);
    // Encoding again must give the same eight bytes, whatever the byte order of the machine
    // running the test.
    QCOMPARE(Discovery::encode(decoded).mid(268), bytes);
}

void tst_Discovery::datagramSizes_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<Discovery::Datagram>("result");

    const QByteArray reply = Discovery::encode(testReply(9, "c0a801fe", "001a2b3c4d5e", "core", "hall"));
    QTest::newRow("0 bytes") << QByteArray() << Discovery::Datagram::Empty;
    QTest::newRow("1 byte, reply type") << QByteArray(1, char(0xE1)) << Discovery::Datagram::Short;
    // The type is judged before the length: a single E0 byte is NotReply, whereas a single E1 byte
    // is Short.
    QTest::newRow("1 byte, request type") << QByteArray(1, char(0xE0)) << Discovery::Datagram::NotReply;
    QTest::newRow("275 bytes") << reply.left(275) << Discovery::Datagram::Short;
    QTest::newRow("276 bytes") << reply << Discovery::Datagram::Reply;
    // Bytes past the first 276 are ignored, not a reason to reject the datagram.
    QTest::newRow("400 bytes") << reply + QByteArray(124, '\xAA') << Discovery::Datagram::Reply;
    QTest::newRow("276-byte request") << Discovery::request() << Discovery::Datagram::NotReply;
}

void tst_Discovery::datagramSizes()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Discovery::Datagram, result);

    // Start from a recognisable record to see exactly what was written.
    DeviceReply before = testReply(3, "0a0a0a0a", "aaaaaaaaaaaa", "old", "old", 7, 7);
    // Neither the request type E0 nor the reply type E1, so a type byte written by the decoder
    // shows.
    before.type = 0x55;
    DeviceReply decoded = before;
    QCOMPARE(decodeExact(datagram, decoded), result);

    DeviceReply expected = before;
    // A rejected datagram still leaves its first byte in the type field, and nothing else may
    // change. After the 275-byte row the type is E1, but the model is still 3, not the 9 in the
    // datagram. An empty datagram leaves even the type alone.
    if (result != Discovery::Datagram::Empty)
        expected.type = quint8(datagram.at(0));
    if (result == Discovery::Datagram::Reply) {
        // An accepted reply replaces the whole old record; for the 400-byte row only the first 276
        // bytes count.
        QCOMPARE(Discovery::encode(decoded), datagram.left(276));
        return;
    }
    QCOMPARE(Discovery::encode(decoded), Discovery::encode(expected));
    QCOMPARE(decoded.type, expected.type);
}

void tst_Discovery::encodeRoundTrip()
{
    const DeviceReply reply = testReply(7, "0a000001", "02aabbccddee", "Этаж 3", "Шкаф A", 1, 0xDEADBEEF);
    const QByteArray wire = Discovery::encode(reply);
    QCOMPARE(wire.size(), 276);
    QCOMPARE(quint8(wire.at(0)), quint8(0xE1));
    QCOMPARE(quint8(wire.at(1)), quint8(7));
    // Four Cyrillic letters take two bytes each in UTF-8, hence eight bytes from offset 12.
    QCOMPARE(wire.mid(12, 8), QByteArray("Этаж"));

    DeviceReply decoded;
    QCOMPARE(decodeExact(wire, decoded), Discovery::Datagram::Reply);
    // This also compares the bytes behind the end of each text. They are predictable because
    // testReply() clears the record before filling it.
    QCOMPARE(std::memcmp(&decoded, &reply, sizeof reply), 0);
}

void tst_Discovery::fieldTooLong()
{
    char field[TextFieldSize];
    // Exactly 128 bytes fit, leaving no room for a closing NUL. One byte more is refused, not cut,
    // and the field keeps its earlier text, as the last check shows.
    QVERIFY(Discovery::setFieldText(field, QByteArray(128, 'x')));
    QVERIFY(!Discovery::setFieldText(field, QByteArray(129, 'y')));
    QCOMPARE(Discovery::fieldText(field), QByteArray(128, 'x'));
}

// No application object is created, so code tested here must not need one, for instance for an
// event loop.
QTEST_APPLESS_MAIN(tst_Discovery)
#include "tst_discovery.moc"
