#ifndef SCANOUTPUT_H
#define SCANOUTPUT_H

#include <QByteArray>
#include <QString>
#include <QVector>

struct ReceivedReply;

// How zelvo-scan writes the switches it heard. Each switch's texts come from
// anyone on the segment, so every format keeps them from acting on a
// terminal: the table escapes them for people, JSON escapes them by its own
// rules, and CSV stays byte-exact for programs.
namespace ScanOutput {

// A reply as listed: the window's five texts, and where it came from.
struct Row
{
    quint8 model = 0;
    QString cells[5]; // model name, IPv4, MAC, description, location: as the window shows them
    quint32 word1 = 0;
    quint32 word2 = 0;
    QString sender;    // the address the datagram came from
    quint16 senderPort = 0;
    QString interface; // the local interface it came in on; empty where unknown
};

// `interfaceName`: the name of the local interface it came in on, if known.
Row row(const ReceivedReply &received, const QString &interfaceName);

// Control characters (C0, DEL, C1), escape sequences and bidirectional
// controls as visible escapes ("\x1B", "\u202E"), and the backslash doubled,
// so that a text can move no cursor, set no title and hide nothing.
QString terminalSafe(const QString &text);

// Columns a terminal gives `text` (wide East Asian characters take two,
// combining marks none); `text` is assumed terminal-safe.
int displayWidth(const QString &text);

// An aligned table with a header line, every text terminal-safe.
QByteArray table(const QVector<Row> &rows);
// One JSON object per line. Besides what JSON requires, every character
// that terminalSafe() escapes is written as \uXXXX, so that the lines are
// safe on a terminal too and still parse to the exact texts.
QByteArray jsonLines(const QVector<Row> &rows);
// RFC 4180 with a header row and CRLF line ends, UTF-8; the exact texts,
// or, for a terminal, the texts made terminal-safe.
QByteArray csv(const QVector<Row> &rows, bool forTerminal);

} // namespace ScanOutput

#endif // SCANOUTPUT_H
