#include "scanoutput.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

// How zelvo-scan shows a switch's texts: nothing that reaches a terminal
// can act on it, and JSON reads back to the exact text.
class tst_ScanOutput : public QObject
{
    Q_OBJECT

private slots:
    void terminalSafe_data();
    void terminalSafe();
    void displayWidth_data();
    void displayWidth();
    void jsonReadsBack();
    void csvQuoting();
};

void tst_ScanOutput::terminalSafe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Core switch" << "Core switch";
    QTest::newRow("cyrillic") << QString::fromUtf8("Этаж 2, шкаф Б") << QString::fromUtf8("Этаж 2, шкаф Б");
    QTest::newRow("invalid utf-8 as shown") << QString::fromUtf8("a\xff") << QString::fromUtf8("a\xef\xbf\xbd");
    QTest::newRow("backslash") << "a\\b" << "a\\\\b";
    QTest::newRow("title change") << "\x1b]0;x\x07" << "\\x1B]0;x\\x07";
    QTest::newRow("newline and tab") << "a\nb\tc\r" << "a\\x0Ab\\x09c\\x0D";
    QTest::newRow("delete") << "a\x7f" << "a\\x7F";
    QTest::newRow("c1 csi") << QString(QChar(0x9b)) + "2J" << "\\x9B2J";
    QTest::newRow("right-to-left override") << QString::fromUtf8("\u202Eexe.txt") << "\\u202Eexe.txt";
    QTest::newRow("isolates and marks") << QString::fromUtf8("\u2066a\u2069\u200F") << "\\u2066a\\u2069\\u200F";
    QTest::newRow("zero width space") << QString::fromUtf8("a\u200Bb") << "a\\u200Bb";
    QTest::newRow("line separator") << QString::fromUtf8("a\u2028b") << "a\\u2028b";
    QTest::newRow("tag character") << QString::fromUtf8("a\U000E0041") << "a\\U000E0041";
    QTest::newRow("emoji kept") << QString::fromUtf8("ok \U0001F600") << QString::fromUtf8("ok \U0001F600");
}

void tst_ScanOutput::terminalSafe()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ScanOutput::terminalSafe(text), shown);
}

void tst_ScanOutput::displayWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("ascii") << "Zelvo-200" << 9;
    QTest::newRow("cyrillic") << QString::fromUtf8("Склад") << 5;
    QTest::newRow("wide") << QString::fromUtf8("東京") << 4;
    QTest::newRow("combining") << QString::fromUtf8("e\u0301") << 1;
    QTest::newRow("astral") << QString::fromUtf8("\U0001F600") << 2;
}

void tst_ScanOutput::displayWidth()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QCOMPARE(ScanOutput::displayWidth(text), width);
}

void tst_ScanOutput::jsonReadsBack()
{
    ScanOutput::Row row;
    row.model = 4;
    row.cells[0] = QStringLiteral("Zelvo-200");
    row.cells[3] = QString::fromUtf8("\x1b[2J\"q\" \\ \u202E\U000E0041 \U0001F600 Склад\n");
    row.cells[4] = QString(QChar(0x9b)) + QChar(0x7f);
    const QByteArray line = ScanOutput::jsonLines({row});
    QVERIFY(line.endsWith("}\n"));
    for (const char *raw : {"\x1b", "\n{", "\xe2\x80\xae", "\xc2\x9b", "\x7f", "\xf3\xa0\x81\x81"})
        QVERIFY2(!line.left(line.size() - 1).contains(raw), line.constData());
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(object.value("description").toString(), row.cells[3]);
    QCOMPARE(object.value("location").toString(), row.cells[4]);
    QVERIFY(object.value("interface").isNull());
}

void tst_ScanOutput::csvQuoting()
{
    ScanOutput::Row row;
    row.cells[3] = QStringLiteral("a, \"b\"\nc");
    row.cells[4] = QString::fromUtf8("\x1b[2J");
    QCOMPARE(ScanOutput::csv({row}, false),
             QByteArray("model,ipv4,mac,description,location\r\n,,,\"a, \"\"b\"\"\nc\",\x1b[2J\r\n"));
    // For a terminal, what the table shows; then nothing needs quoting but the quotes.
    QCOMPARE(ScanOutput::csv({row}, true),
             QByteArray("model,ipv4,mac,description,location\r\n,,,\"a, \"\"b\"\"\\x0Ac\",\\x1B[2J\r\n"));
}

QTEST_APPLESS_MAIN(tst_ScanOutput)
#include "tst_scanoutput.moc"
