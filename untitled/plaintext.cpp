/*
 * Rewrites a text one code point at a time: codePoints joins the surrogate pairs, the
 * single-character escaped() chooses between the character and an escape, and the text overload
 * strings the results together. Whole code points are needed because a category cannot be told
 * from half a pair.
 */
#include "plaintext.h"

namespace PlainText {

namespace {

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

QString hex(uint value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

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
            // An unpaired surrogate is kept as its own value, not dropped.
            points << c.unicode();
        }
    }
    return points;
}

QString escaped(uint c, const Shows &shows)
{
    // Doubled so that a backslash in the text cannot pass for the start of an escape.
    if (c == '\\')
        return QStringLiteral("\\\\");
    if (c < 0x100 && needsEscape(c))
        return QLatin1String("\\x") + hex(c, 2);
    if (needsEscape(c) || (shows && !shows(c)))
        return c > 0xFFFF ? QLatin1String("\\U") + hex(c, 8) : QLatin1String("\\u") + hex(c, 4);
    if (QChar::requiresSurrogates(c))
        return QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
    return QString(QChar(ushort(c)));
}

QString escaped(const QString &text, const Shows &shows)
{
    QString out;
    out.reserve(text.size());
    const QVector<uint> points = codePoints(text);
    for (const uint c : points)
        out += escaped(c, shows);
    return out;
}

} // namespace PlainText
