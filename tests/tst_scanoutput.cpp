/*
 * Checks the forms in which a scan row leaves the program, an aligned table, a JSON line and a CSV
 * record, along with the escaping and character-set code beneath them. The tests fill
 * ScanOutput::Row values by hand, format them and compare the result with exact text, or parse it
 * back to show that nothing was lost. Data-driven tests come in pairs: the _data function fills
 * named rows, and the function of the same name runs once for each. A Shows predicate stands for
 * the terminal and answers whether it can display a code point. Tests that depend on a locale or
 * platform skip where it is absent.
 */
#include "scanoutput.h"

#include "csvreader.h"
#include "plaintext.h"
#include "terminal.h"

#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>

#include <clocale>
#include <cwchar>

// How zelvo-scan shows a switch's texts: nothing that reaches a terminal
// can act on it, and JSON reads back to the exact text.
class tst_ScanOutput : public QObject
{
    Q_OBJECT

private slots:
    void terminalSafe_data();
    void terminalSafe();
    void narrowCharset_data();
    void narrowCharset();
    void displayWidth_data();
    void displayWidth();
    void tableAligned();
    void jsonReadsBack();
    void csvQuoting();
    void csvFormulas_data();
    void csvFormulas();
    void terminalCharsets_data();
    void terminalCharsets();
    void wideTextCut_data();
    void wideTextCut();
};

void tst_ScanOutput::terminalSafe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Core switch" << "Core switch";
    QTest::newRow("cyrillic") << QString::fromUtf8("Этаж 2, шкаф Б") << QString::fromUtf8("Этаж 2, шкаф Б");
    // The lone byte 0xFF is not valid UTF-8, so fromUtf8 has already turned it into U+FFFD before
    // the escaping sees it. The replacement character is printable and has to pass unchanged.
    QTest::newRow("invalid utf-8 as shown") << QString::fromUtf8("a\xff") << QString::fromUtf8("a\xef\xbf\xbd");
    // Backslashes are doubled so that the output stays unambiguous: a text that really contains
    // the four characters \x1B shows as \\x1B, while a true ESC shows as \x1B.
    QTest::newRow("backslash") << "a\\b" << "a\\\\b";
    QTest::newRow("title change") << "\x1b]0;x\x07" << "\\x1B]0;x\\x07";
    QTest::newRow("newline and tab") << "a\nb\tc\r" << "a\\x0Ab\\x09c\\x0D";
    QTest::newRow("delete") << "a\x7f" << "a\\x7F";
    // The C1 control is built from a QChar because a lone 0x9B byte in a narrow literal would be
    // decoded as broken UTF-8 and arrive as U+FFFD. On some terminals 0x9B alone does the work of
    // ESC and a bracket.
    QTest::newRow("c1 csi") << QString(QChar(0x9b)) + "2J" << "\\x9B2J";
    QTest::newRow("right-to-left override") << QString::fromUtf8("\u202Eexe.txt") << "\\u202Eexe.txt";
    QTest::newRow("isolates and marks") << QString::fromUtf8("\u2066a\u2069\u200F") << "\\u2066a\\u2069\\u200F";
    QTest::newRow("zero width space") << QString::fromUtf8("a\u200Bb") << "a\\u200Bb";
    QTest::newRow("line separator") << QString::fromUtf8("a\u2028b") << "a\\u2028b";
    QTest::newRow("tag character") << QString::fromUtf8("a\U000E0041") << "a\\U000E0041";
    // Lying above U+FFFF is no reason to escape by itself: the tag character in the row before is
    // invisible, this one is not.
    QTest::newRow("emoji kept") << QString::fromUtf8("ok \U0001F600") << QString::fromUtf8("ok \U0001F600");
}

void tst_ScanOutput::terminalSafe()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(PlainText::escaped(text), shown);
}

void tst_ScanOutput::narrowCharset_data()
{
    // A terminal that shows ASCII only (a C locale), or also Latin-1 letters.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<QString>("shown");
    QTest::newRow("cyrillic") << QString::fromUtf8("Коммутатор") << false
                              << "\\u041A\\u043E\\u043C\\u043C\\u0443\\u0442\\u0430\\u0442\\u043E\\u0440";
    QTest::newRow("latin-1 letters shown") << QString::fromUtf8("Caf\u00E9") << true << QString::fromUtf8("Caf\u00E9");
    QTest::newRow("latin-1 letters escaped") << QString::fromUtf8("Caf\u00E9") << false << "Caf\\u00E9";
    QTest::newRow("astral") << QString::fromUtf8("\U0001F680!") << true << "\\U0001F680!";
    // The predicate of narrowCharset() answers yes for everything below 0x80, ESC included. ESC
    // must be escaped all the same: a predicate can refuse more characters but cannot let a
    // control through.
    QTest::newRow("controls still") << QString::fromUtf8("\x1b[31m\u202E") << true << "\\x1B[31m\\u202E";
}

void tst_ScanOutput::narrowCharset()
{
    QFETCH(QString, text);
    QFETCH(bool, latin1);
    QFETCH(QString, shown);
    // The Latin-1 range starts at 0xA0 because 0x80 to 0x9F are C1 controls, not letters. The flag
    // is captured by value, so one lambda serves both kinds of terminal.
    const ScanOutput::Shows shows = [latin1](uint c) { return c < 0x80 || (latin1 && c >= 0xA0 && c <= 0xFF); };
    QCOMPARE(PlainText::escaped(text, shows), shown);
    // Nothing refused gets through in a table either.
    ScanOutput::Row row;
    row.cells[3] = text;
    const QString table = ScanOutput::table({row}, shows);
    // Going through UCS-4 makes each character one value, so an emoji is judged whole and not as
    // two surrogates. A newline is accepted since it ends table lines; the c >= 0x20 test is
    // needed because the predicate accepts controls.
    for (const uint c : table.toUcs4())
        QVERIFY2(c == '\n' || (c >= 0x20 && shows(c)), qPrintable(QString::number(c, 16)));
}

// Widths are terminal columns, not characters or UTF-16 units: a wide character counts two, a
// combining mark none. The width column therefore often differs from the length of the text.
void tst_ScanOutput::displayWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("ascii") << "Zelvo-200" << 9;
    QTest::newRow("cyrillic") << QString::fromUtf8("Склад") << 5;
    QTest::newRow("wide") << QString::fromUtf8("東京") << 4;
    // The accent is drawn over the letter before it, so two code points take 1 + 0 = 1 column.
    QTest::newRow("combining") << QString::fromUtf8("e\u0301") << 1;
    QTest::newRow("astral") << QString::fromUtf8("\U0001F600") << 2;
    // East Asian Wide, though outside the long-known blocks.
    QTest::newRow("emoji") << QString::fromUtf8("\U0001F680\U0001FAE0\u26A1\u231A") << 8;
    // Both characters lie above U+FFFF: four UTF-16 units, two characters, 2 + 2 = 4 columns.
    QTest::newRow("mahjong and squared") << QString::fromUtf8("\U0001F004\U0001F201") << 4;
    QTest::newRow("tangut and kana") << QString::fromUtf8("\U00017000\U0001B001") << 4;
    QTest::newRow("fullwidth") << QString::fromUtf8("\uFF21\uFF22") << 4;
    // The leading consonant takes two columns and the vowel after it joins the same syllable
    // block, so the sum is 2 + 0 and not 2 + 2.
    QTest::newRow("hangul jamo medial") << QString::fromUtf8("\u1100\u1161") << 2;
}

void tst_ScanOutput::displayWidth()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QCOMPARE(ScanOutput::displayWidth(text), width);
}

void tst_ScanOutput::tableAligned()
{
    // Every column starts at the same terminal column on every line, as
    // the C library's wcswidth counts it on a UTF-8 terminal.
#ifdef Q_OS_WIN
    QSKIP("Windows has no wcswidth to measure by");
#else
    // wcswidth follows LC_CTYPE. In the plain C locale it would return -1 for the texts below, and
    // the comparison would measure nothing.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        QSKIP("no C.UTF-8 locale");
    // Each text mixes characters whose width, code point count and UTF-16 length disagree. It goes
    // into the first column and the description, so a miscounted width would push the address or
    // the location out of line.
    const char *texts[] = {"\U0001F680 launch", "\U0001FAE0\u26A1\u231A", "\U0001F004\U0001F201 \u6771\u4EAC",
                           "\U00017000\U0001B001", "e\u0301t\u00E9", "plain"};
    QVector<ScanOutput::Row> rows;
    for (const char *text : texts) {
        ScanOutput::Row row;
        row.cells[0] = QString::fromUtf8(text);
        row.cells[1] = QStringLiteral("192.0.2.1");
        row.cells[3] = QString::fromUtf8(text);
        row.cells[4] = QStringLiteral("end");
        rows << row;
    }
    // The table ends with a newline, which would leave an empty last piece; skipping it leaves one
    // header line and one line for each row, hence the size plus one.
    const QStringList lines = ScanOutput::table(rows).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), rows.size() + 1);
    // Turns an index into a QString into a screen column by measuring everything before it. The
    // two differ once wide text precedes: after two Han characters the index is 2 but the column
    // is 4.
    const auto columnsTo = [](const QString &line, int at) {
        const std::wstring wide = line.left(at).toStdWString();
        return ::wcswidth(wide.c_str(), wide.size());
    };
    const QString header = lines.first();
    const int ip = columnsTo(header, header.indexOf(QLatin1String("IP")));
    const int location = columnsTo(header, header.indexOf(QLatin1String("Device Location")));
    for (const QString &line : lines.mid(1)) {
        QCOMPARE(columnsTo(line, line.indexOf(QLatin1String("192.0.2.1"))), ip);
        QCOMPARE(columnsTo(line, line.lastIndexOf(QLatin1String("end"))), location);
    }
#endif
}

void tst_ScanOutput::jsonReadsBack()
{
    ScanOutput::Row row;
    row.model = 4;
    row.cells[0] = QStringLiteral("Zelvo-200");
    row.cells[3] = QString::fromUtf8("\x1b[2J\"q\" \\ \u202E\U000E0041 \U0001F600 Склад\n");
    // JSON itself does not ask for 0x7F or 0x9B to be escaped, so a plain JSON writer could pass
    // both through raw; the loop below would catch that.
    row.cells[4] = QString(QChar(0x9b)) + QChar(0x7f);
    const QByteArray line = ScanOutput::jsonLine(row);
    QVERIFY(line.endsWith("}\n"));
    // Printable ASCII only, safe on a terminal in any character set.
    for (const char c : line.left(line.size() - 1))
        QVERIFY2(c >= 0x20 && c < 0x7F, line.constData());
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(object.value("description").toString(), row.cells[3]);
    QCOMPARE(object.value("location").toString(), row.cells[4]);
    // The interface was never set. The key must still be present with the value null, since
    // QJsonObject gives an undefined value for a missing key, and isNull() is false for that.
    QVERIFY(object.value("interface").isNull());
}

void tst_ScanOutput::csvQuoting()
{
    ScanOutput::Row row;
    row.model = 200;
    // The comma, the quote and the line break each force the field into quotes, and the quotes
    // inside are doubled.
    row.cells[3] = QStringLiteral("a, \"b\"\nc");
    row.cells[4] = QString::fromUtf8("\x1b[2J \u041A");
    row.word1 = 7;
    row.sender = QStringLiteral("192.0.2.11");
    row.senderPort = 6123;
    row.interface = QStringLiteral("eth-a");
    // JSON's keys: the model's code and its name (none for 200) apart.
    QCOMPARE(ScanOutput::csvHeader(),
             QStringLiteral("model,model_name,ipv4,mac,description,location,word1,word2,sender,sender_port,interface\r\n"));
    // Without a predicate the texts go out raw for another program to read: ESC stays one byte and
    // the Cyrillic letter becomes UTF-8. The line break inside the field stays a bare LF, while
    // the record ends in CR LF. Unset cells leave empty fields and the unset word2 gives 0.
    QCOMPARE(ScanOutput::csvRecord(row).toUtf8(),
             QByteArray("200,,,,\"a, \"\"b\"\"\nc\",\x1b[2J \xd0\x9a,7,0,192.0.2.11,6123,eth-a\r\n"));
    // For a terminal, what the table shows; then nothing needs quoting but the quotes.
    const ScanOutput::Shows ascii = [](uint c) { return c < 0x80; };
    // With a predicate, escaping comes before quoting: the line break has become \x0A, so the
    // record fills exactly one line. The backslashes it adds need no CSV treatment.
    QCOMPARE(ScanOutput::csvRecord(row, &ascii),
             QStringLiteral("200,,,,\"a, \"\"b\"\"\\x0Ac\",\\x1B[2J \\u041A,7,0,192.0.2.11,6123,eth-a\r\n"));
}

void tst_ScanOutput::csvFormulas_data()
{
    // Texts anyone on the segment can set, that a spreadsheet would run.
    QTest::addColumn<QString>("text");
    QTest::newRow("hyperlink") << "=HYPERLINK(\"http://192.0.2.1/x\",\"click\")";
    QTest::newRow("plus") << "+1+2";
    QTest::newRow("at") << "@SUM(1,2)";
    QTest::newRow("minus") << "-3+4";
    QTest::newRow("tab") << "\t=1+2";
    QTest::newRow("carriage return") << "\r=1+2";
    // A text that already starts with an apostrophe has to gain a second one. With just its own,
    // the reader that strips one would get =1+2 back, a different text.
    QTest::newRow("apostrophe") << "'=1+2";
    // The guard against formulas and the quoting for the line break both apply here, and neither
    // may undo the other.
    QTest::newRow("formula on two lines") << "=1+2\n=3";
    QTest::newRow("plain") << "Core switch = 1";
}

void tst_ScanOutput::csvFormulas()
{
    QFETCH(QString, text);
    ScanOutput::Row row;
    row.model = 4;
    row.cells[0] = QStringLiteral("Zelvo-200");
    row.cells[3] = text;
    row.cells[4] = text;
    // The largest 32-bit unsigned value. Treated as signed it would be written as -1, and the
    // leading minus would fail the check on first characters below.
    row.word1 = 4294967295u;
    row.sender = QStringLiteral("192.0.2.11");
    row.senderPort = 6123;
    row.interface = text;
    bool ok = false;
    // Parsing header and record together proves that the quoting holds: a line break inside a text
    // must not start a third record, nor a comma shift the later fields.
    const QList<QStringList> records = parseCsv((ScanOutput::csvHeader() + ScanOutput::csvRecord(row)).toUtf8(), &ok);
    QVERIFY(ok);
    QCOMPARE(records.size(), 2);
    const QStringList fields = records.at(1);
    QCOMPARE(fields.size(), records.at(0).size());
    for (const QString &field : fields)
        QVERIFY2(field.isEmpty() || !QStringLiteral("=+-@\t\r").contains(field.at(0)), qPrintable(field));
    // The numbers as they are; each text back once its apostrophe is off.
    QCOMPARE(fields.at(0), QStringLiteral("4"));
    QCOMPARE(fields.at(6), QStringLiteral("4294967295"));
    QCOMPARE(fields.at(9), QStringLiteral("6123"));
    // The text columns by position in the header: model_name, description, location, sender and
    // interface. Fields 2 and 3, the addresses, are empty in this row, and 0, 6 and 9 are the
    // numbers checked above.
    for (const int column : {1, 4, 5, 8, 10}) {
        QString field = fields.at(column);
        if (field.startsWith(QLatin1Char('\'')))
            field.remove(0, 1);
        QCOMPARE(field, column == 1 ? row.cells[0] : column == 8 ? row.sender : text);
    }
}

void tst_ScanOutput::terminalCharsets_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // GB18030 has every character; the bytes 0x80 to 0x9F within its
    // multibyte ones are not controls.
    QTest::newRow("gb18030 latin and symbols") << QByteArray("zh_CN.GB18030") << QString::fromUtf8("Stra\u00DFe\u2122 \u00E9")
                                              << QString::fromUtf8("Stra\u00DFe\u2122 \u00E9");
    QTest::newRow("gb18030 cyrillic, han, emoji") << QByteArray("zh_CN.GB18030") << QString::fromUtf8("\u041A \u6771\u4EAC \U0001F680")
                                                 << QString::fromUtf8("\u041A \u6771\u4EAC \U0001F680");
    // GB18030 can encode U+009B and U+202E, yet both must be escaped: having a code for a
    // character is not enough to show it.
    QTest::newRow("gb18030 controls still") << QByteArray("zh_CN.GB18030") << QString::fromUtf8("\u009B2J\u202E")
                                           << "\\x9B2J\\u202E";
    // In an 8-bit set a character whose one byte is 0x80 to 0x9F would be
    // a C1 control to the terminal: KOI8-R's box drawing.
    QTest::newRow("koi8-r") << QByteArray("ru_RU.KOI8-R") << QString::fromUtf8("\u041A\u2500\u6771")
                            << QString::fromUtf8("\u041A") + "\\u2500\\u6771";
    QTest::newRow("c") << QByteArray("C") << QString::fromUtf8("\u00DF") << "\\u00DF";
}

void tst_ScanOutput::terminalCharsets()
{
#ifdef Q_OS_WIN
    QSKIP("a Windows console takes UTF-16 in any code page");
#else
    QFETCH(QByteArray, locale);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // The guard is set up before the locale changes, so LC_CTYPE goes back to C on every way out,
    // including the early returns inside QSKIP and the failing checks.
    const auto restore = qScopeGuard([] { std::setlocale(LC_CTYPE, "C"); });
    if (!std::setlocale(LC_CTYPE, locale.constData()))
        QSKIP("the locale is missing: scripts/setup.sh --tests generates it");
    const ScanOutput::Shows shows = [](uint c) { return Terminal::shows(Terminal::Stream::Output, c); };
    ScanOutput::Row row;
    row.cells[3] = text;
    const QStringList lines = ScanOutput::table({row}, shows).split(QLatin1Char('\n'));
    QVERIFY2(lines.at(1).endsWith(shown), qPrintable(lines.at(1)));
    // The terminal gets the character set's bytes, which read back as shown.
    const QByteArray bytes = Terminal::encode(Terminal::Stream::Output, shown);
    // A multibyte string never decodes to more wide characters than it has bytes, so this size
    // plus one for the terminator is enough.
    std::wstring wide(bytes.size() + 1, L'\0');
    // The result counts the characters without the terminator, or is size_t(-1) if the bytes are
    // not valid in the current locale. That value has to be ruled out before it is used as a
    // length.
    const std::size_t length = std::mbstowcs(&wide[0], bytes.constData(), wide.size());
    QVERIFY(length != std::size_t(-1));
    wide.resize(length);
    QCOMPARE(QString::fromStdWString(wide), shown);
#endif
}

void tst_ScanOutput::wideTextCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shownStart"); // how the cut cell begins
    // 200 columns and more, once escaped.
    QTest::newRow("escapes") << QString::fromUtf8("\x1b[2J\u202E").repeated(20) << "\\x1B[2J\\u202E\\x1B[2J";
    // A hundred characters of two columns each make 200 columns. The escapes row gives 7 + 6 = 13
    // columns for each repeat, 260 in all.
    QTest::newRow("wide") << QString::fromUtf8("\u6771\u4EAC").repeated(50) << QString::fromUtf8("\u6771\u4EAC\u6771");
    QTest::newRow("ascii") << QString(QLatin1Char('w')).repeated(200) << "wwww";
}

void tst_ScanOutput::wideTextCut()
{
    QFETCH(QString, text);
    QFETCH(QString, shownStart);
    ScanOutput::Row wide;
    wide.cells[0] = QStringLiteral("Zelvo-200");
    wide.cells[1] = QStringLiteral("192.0.2.1");
    wide.cells[3] = text;
    wide.cells[4] = QStringLiteral("end");
    // A copy that differs in its description alone, to show that the long neighbour does not
    // disturb a short row.
    ScanOutput::Row plain = wide;
    plain.cells[3] = QStringLiteral("short");
    const QStringList lines = ScanOutput::table({wide, plain}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // The long text is cut at the cap, escapes whole, the cut marked; the
    // location stays beside it, where the header says.
    const int location = lines.at(0).indexOf(QLatin1String("Device Location"));
    const int description = lines.at(0).indexOf(QLatin1String("Device description"));
    const QString line = lines.at(1);
    // Taking the header's index in this line works because the cells before the description are
    // ASCII, where index and column agree. The padding up to the location is trimmed off.
    const QString cell = line.mid(description, line.lastIndexOf(QLatin1String("end")) - description).trimmed();
    QVERIFY2(cell.startsWith(shownStart), qPrintable(cell));
    QVERIFY2(cell.endsWith(QLatin1String("...")), qPrintable(cell));
    QVERIFY2(ScanOutput::displayWidth(cell) <= ScanOutput::MaxColumnWidth, qPrintable(cell));
    // Without its three dots the cell must be a prefix of the full escaped text: the cut drops the
    // tail and alters nothing before it.
    const QString whole = PlainText::escaped(text);
    QVERIFY2(whole.startsWith(cell.chopped(3)), qPrintable(cell));
    QVERIFY(!cell.chopped(3).endsWith(QLatin1Char('\\')) || cell.chopped(3).endsWith(QLatin1String("\\\\")));
    // Compared as widths, not as indexes: a cell filled with Han characters has about half as many
    // QChars as columns, so the index of the location would differ although it lines up on screen.
    QCOMPARE(ScanOutput::displayWidth(lines.at(1).left(lines.at(1).lastIndexOf(QLatin1String("end")))),
             ScanOutput::displayWidth(lines.at(0).left(location)));
    QCOMPARE(lines.at(2).mid(description, location - description).trimmed(), QStringLiteral("short"));
    // On an 80-column screen the long text gives way further: every line
    // fits, the location is in view on each, the cut still marked.
    wide.cells[4] = text;
    // The third argument is the screen width. Both long cells must now share what the short
    // columns leave over.
    const QStringList narrow = ScanOutput::table({wide, plain}, ScanOutput::Shows(), 80).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(narrow.size(), 3);
    for (const QString &each : narrow)
        QVERIFY2(ScanOutput::displayWidth(each) <= 80, qPrintable(each));
    // The dots followed by two spaces mark the cut description and the gap after it; the cut
    // location ends the line with no gap, so the pattern occurs just once.
    QVERIFY2(narrow.at(1).count(QLatin1String("...  ")) == 1 && narrow.at(1).endsWith(QLatin1String("...")),
             qPrintable(narrow.at(1)));
    QVERIFY2(narrow.at(2).endsWith(QLatin1String("  end")), qPrintable(narrow.at(2)));
    // JSON and CSV keep every character.
    QCOMPARE(QJsonDocument::fromJson(ScanOutput::jsonLine(wide)).object().value("description").toString(), text);
    // The text can be searched for as it stands because none of these rows contains a quote, which
    // CSV would double.
    QVERIFY(ScanOutput::csvRecord(wide).contains(text));
}

// No application object is created, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_ScanOutput)
#include "tst_scanoutput.moc"
