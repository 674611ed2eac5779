#include "scanoutput.h"

#include "charwidth.h"
#include "discovery.h"
#include "plaintext.h"
#include "replyreceiver.h"

#include <QStringList>

namespace ScanOutput {

namespace {

// JSON's and CSV's names for the same five texts.
const char *const Keys[5] = {"model_name", "ipv4", "mac", "description", "location"};
// CSV's columns: every JSON key, in JSON's order.
const char *const CsvColumns[] = {"model", "model_name", "ipv4", "mac", "description", "location",
                                  "word1", "word2", "sender", "sender_port", "interface"};

QString hex(uint value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QByteArray jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    const QVector<uint> points = PlainText::codePoints(text);
    for (const uint c : points) {
        switch (c) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += QChar(ushort(c));
            } else if (c > 0xFFFF) { // as JSON spells it: a surrogate pair
                out += QLatin1String("\\u") + hex(QChar::highSurrogate(c), 4).toLower();
                out += QLatin1String("\\u") + hex(QChar::lowSurrogate(c), 4).toLower();
            } else {
                out += QLatin1String("\\u") + hex(c, 4).toLower();
            }
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

// A spreadsheet takes a field that starts with one of these for a formula
// (or, for tab and CR, may drop them and see one after): such a field gets
// an apostrophe in front, which spreadsheets read as "text". A field that
// starts with an apostrophe gets one more, so that taking the first one off
// always gives the exact text back.
bool mayStartFormula(const QString &text)
{
    static const QString starts = QStringLiteral("=+-@\t\r'");
    return !text.isEmpty() && starts.contains(text.at(0));
}

QString csvField(QString text)
{
    if (mayStartFormula(text))
        text.prepend(QLatin1Char('\''));
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// A cell as the table shows it: terminal-safe, and cut to at most
// `maxWidth` columns, the cut marked, so that one long text cannot push the
// other columns off the screen. An escape is never cut in two.
QString tableCell(const QString &text, const Shows &shows, int maxWidth)
{
    static const QString cutMark = QStringLiteral("...");
    QString out;
    int width = 0;
    int fitsWithMark = -1; // where the cut goes if one is needed
    const QVector<uint> points = PlainText::codePoints(text);
    for (const uint c : points) {
        const QString shown = PlainText::escaped(c, shows);
        const int wider = displayWidth(shown);
        if (width + wider > maxWidth - cutMark.size() && fitsWithMark < 0)
            fitsWithMark = out.size();
        if (width + wider > maxWidth)
            return out.left(fitsWithMark) + cutMark;
        out += shown;
        width += wider;
    }
    return out;
}

} // namespace

Row row(const ReceivedReply &received, const QString &interfaceName)
{
    Row row;
    row.model = received.reply.model;
    for (int column = 0; column < Discovery::ColumnCount; ++column)
        row.cells[column] = QString::fromUtf8(Discovery::cellText(received.reply, column));
    row.word1 = received.reply.word1;
    row.word2 = received.reply.word2;
    row.sender = received.senderAddress().toString();
    row.senderPort = received.senderPort;
    row.interface = interfaceName;
    return row;
}

int displayWidth(const QString &text)
{
    int width = 0;
    const QVector<uint> points = PlainText::codePoints(text);
    for (const uint c : points)
        width += charWidth(c);
    return width;
}

QString table(const QVector<Row> &rows, const Shows &shows, int screenColumns)
{
    QVector<QStringList> lines;
    QStringList header;
    for (int column = 0; column < Discovery::ColumnCount; ++column)
        header << QString::fromLatin1(Discovery::columnHeader(column)); // the window's own
    lines << header;
    for (const Row &row : rows) {
        QStringList cells;
        for (const QString &cell : row.cells)
            cells << tableCell(cell, shows, MaxColumnWidth);
        lines << cells;
    }
    int widths[5] = {};
    for (const QStringList &line : qAsConst(lines))
        for (int column = 0; column < 5; ++column)
            widths[column] = qMax(widths[column], displayWidth(line.at(column)));

    // On a screen too narrow for the lines, the description and the
    // location give way, the wider first, down to MinTextWidth (or their
    // header's width), so that the columns after a long text stay in view.
    if (screenColumns > 0) {
        int total = 2 * 4;
        for (const int width : widths)
            total += width;
        const int least[5] = {0, 0, 0, qMax(MinTextWidth, displayWidth(header.at(3))),
                              qMax(MinTextWidth, displayWidth(header.at(4)))};
        while (total > screenColumns) {
            const int wider = widths[3] - least[3] >= widths[4] - least[4] ? 3 : 4;
            if (widths[wider] <= least[wider])
                break;
            --widths[wider];
            --total;
        }
        for (int n = 0; n < rows.size(); ++n)
            for (const int column : {3, 4})
                if (displayWidth(lines[n + 1].at(column)) > widths[column])
                    lines[n + 1][column] = tableCell(rows.at(n).cells[column], shows, widths[column]);
    }

    QString out;
    for (const QStringList &line : qAsConst(lines)) {
        QString text;
        for (int column = 0; column < 5; ++column) {
            text += line.at(column);
            if (column < 4)
                text += QString(widths[column] - displayWidth(line.at(column)) + 2, QLatin1Char(' '));
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        out += text + QLatin1Char('\n');
    }
    return out;
}

QByteArray jsonLine(const Row &row)
{
    QByteArray out = "{\"model\":" + QByteArray::number(row.model);
    for (int column = 0; column < 5; ++column) {
        out += ",\"" + QByteArray(Keys[column]) + "\":";
        // An unnamed model code has no name: null, not "".
        out += (column == 0 && row.cells[0].isEmpty()) ? QByteArray("null") : jsonString(row.cells[column]);
    }
    out += ",\"word1\":" + QByteArray::number(row.word1) + ",\"word2\":" + QByteArray::number(row.word2);
    out += ",\"sender\":" + jsonString(row.sender) + ",\"sender_port\":" + QByteArray::number(row.senderPort);
    out += ",\"interface\":" + (row.interface.isEmpty() ? QByteArray("null") : jsonString(row.interface));
    out += "}\n";
    return out;
}

QString csvHeader()
{
    QStringList names;
    for (const char *name : CsvColumns)
        names << QString::fromLatin1(name);
    return names.join(QLatin1Char(',')) + QLatin1String("\r\n");
}

QString csvRecord(const Row &row, const Shows *terminal)
{
    const auto text = [terminal](const QString &value) { return csvField(terminal ? PlainText::escaped(value, *terminal) : value); };
    QStringList fields;
    fields << QString::number(row.model);
    for (const QString &cell : row.cells)
        fields << text(cell);
    fields << QString::number(row.word1) << QString::number(row.word2) << text(row.sender)
           << QString::number(row.senderPort) << text(row.interface);
    return fields.join(QLatin1Char(',')) + QLatin1String("\r\n");
}

} // namespace ScanOutput
