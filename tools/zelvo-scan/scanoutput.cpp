#include "scanoutput.h"

#include "discovery.h"
#include "replyreceiver.h"

#include <QStringList>

namespace ScanOutput {

namespace {

// CSV's and JSON's names for the same five texts.
const char *const Keys[5] = {"model_name", "ipv4", "mac", "description", "location"};

// A text's code points, decoded from UTF-16 the same way in Qt 5 and 6.
QVector<uint> codePoints(const QString &text)
{
    QVector<uint> points;
    points.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points << QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        } else {
            points << c.unicode();
        }
    }
    return points;
}

void append(QString &out, uint c)
{
    if (QChar::requiresSurrogates(c)) {
        out += QChar(QChar::highSurrogate(c));
        out += QChar(QChar::lowSurrogate(c));
    } else
        out += QChar(ushort(c));
}

bool isBidiControl(uint c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// What a terminal would act on, or what would hide or reorder text.
bool needsEscape(uint c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || isBidiControl(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Format:        // zero-width characters, tags, ...
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return false;
    }
}

bool isWide(uint c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F)
        || (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

QString hex(uint value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QByteArray jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    const QVector<uint> points = codePoints(text);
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
            if (!needsEscape(c)) {
                append(out, c);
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

QByteArray csvField(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') && !bytes.contains('\r'))
        return bytes;
    return '"' + QByteArray(bytes).replace('"', "\"\"") + '"';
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

QString terminalSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const QVector<uint> points = codePoints(text);
    for (const uint c : points) {
        if (c == '\\')
            out += QLatin1String("\\\\");
        else if (c < 0x100 && needsEscape(c))
            out += QLatin1String("\\x") + hex(c, 2);
        else if (needsEscape(c))
            out += (c > 0xFFFF ? QLatin1String("\\U") + hex(c, 8) : QLatin1String("\\u") + hex(c, 4));
        else
            append(out, c);
    }
    return out;
}

int displayWidth(const QString &text)
{
    int width = 0;
    const QVector<uint> points = codePoints(text);
    for (const uint c : points) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
            continue;
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

QByteArray table(const QVector<Row> &rows)
{
    QVector<QStringList> lines;
    QStringList header;
    for (int column = 0; column < Discovery::ColumnCount; ++column)
        header << QString::fromLatin1(Discovery::columnHeader(column)); // the window's own
    lines << header;
    for (const Row &row : rows) {
        QStringList cells;
        for (const QString &cell : row.cells)
            cells << terminalSafe(cell);
        lines << cells;
    }
    int widths[5] = {};
    for (const QStringList &line : qAsConst(lines))
        for (int column = 0; column < 5; ++column)
            widths[column] = qMax(widths[column], displayWidth(line.at(column)));

    QByteArray out;
    for (const QStringList &line : qAsConst(lines)) {
        QString text;
        for (int column = 0; column < 5; ++column) {
            text += line.at(column);
            if (column < 4)
                text += QString(widths[column] - displayWidth(line.at(column)) + 2, QLatin1Char(' '));
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        out += text.toUtf8() + '\n';
    }
    return out;
}

QByteArray jsonLines(const QVector<Row> &rows)
{
    QByteArray out;
    for (const Row &row : rows) {
        out += "{\"model\":" + QByteArray::number(row.model);
        for (int column = 0; column < 5; ++column) {
            out += ",\"" + QByteArray(Keys[column]) + "\":";
            // An unnamed model code has no name: null, not "".
            out += (column == 0 && row.cells[0].isEmpty()) ? QByteArray("null") : jsonString(row.cells[column]);
        }
        out += ",\"word1\":" + QByteArray::number(row.word1) + ",\"word2\":" + QByteArray::number(row.word2);
        out += ",\"sender\":" + jsonString(row.sender) + ",\"sender_port\":" + QByteArray::number(row.senderPort);
        out += ",\"interface\":" + (row.interface.isEmpty() ? QByteArray("null") : jsonString(row.interface));
        out += "}\n";
    }
    return out;
}

QByteArray csv(const QVector<Row> &rows, bool forTerminal)
{
    QByteArray out = "model,ipv4,mac,description,location\r\n";
    for (const Row &row : rows) {
        QByteArrayList fields;
        for (const QString &cell : row.cells)
            fields << csvField(forTerminal ? terminalSafe(cell) : cell);
        out += fields.join(',') + "\r\n";
    }
    return out;
}

} // namespace ScanOutput
